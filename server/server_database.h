#pragma once

#include "server_schema.h"
#include "sql_backend.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// The server's database: a SQLite file in the data directory, or a PostgreSQL database that
// several instances may share. One connection on the event-loop thread. Every statement runs
// through run(): prepared once and kept, its values bound by position, its rows read by type.
class ServerDatabase
{
public:
    ServerDatabase();
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    // A "postgresql://" (or "postgres://") address opens PostgreSQL, anything else the SQLite
    // file of that path. The schema is brought to the current version.
    bool open(const QString &where, QString *error);
    void close();
    static bool isPostgresAddress(const QString &where);

    using Value = SqlValue;
    using Values = SqlValues;
    using Row = SqlRow;
    using Visit = SqlVisit;
    // A static statement text: keep it in a static.
    using Text = SqlText;
    struct Result
    {
        qint64 changes = 0;
    };

    // Runs the statement of this text (a static one: its prepared copy is found by number, not by
    // its text) with the values bound to positions 1, 2, ...; visit, when given, sees the rows.
    // False when it failed, logged "[DB] ..." (rows visited before that stay visited); result,
    // when given, then holds the rows changed. Batching as below. A row inserted is read back
    // with RETURNING.
    bool run(const Text &sql, Values values = {}, const Visit &visit = {}, Result *result = nullptr);
    // The same for a text prepared once and found by its text.
    bool run(const QString &sql, Values values = {}, const Visit &visit = {}, Result *result = nullptr);

    bool begin();
    bool commit();
    void rollback();

    // Write batching for the relay. Statements run while a BatchScope exists share one
    // transaction, opened by the first of them and committed at the end of the event-loop turn,
    // after a few hundred writes, or as soon as anyone else needs the database (a statement or
    // a transaction outside a scope commits the batch first). A transaction begun inside a
    // scope joins the batch. The listener hears of every batch's end: committed or not. A
    // failure that undoes the whole transaction (any failure in PostgreSQL) ends the batch
    // there, undone; the statements after it open the next one.
    class BatchScope
    {
    public:
        explicit BatchScope(ServerDatabase &db) : m_db(db) { ++m_db.m_scopeDepth; }
        ~BatchScope();
        BatchScope(const BatchScope &) = delete;
        BatchScope &operator=(const BatchScope &) = delete;

    private:
        ServerDatabase &m_db;
    };
    bool batchOpen() const { return m_batchOpen; }
    // How many batches have ended without their commit (their writes undone).
    quint64 failedBatches() const { return m_failedBatches; }
    // The last statement or commit that failed did so because the disk (or the file's size
    // limit, or the database server's space) is full.
    bool lastFailureWasFull() const;
    void commitBatch();
    void setBatchListener(std::function<void(bool committed)> listener) { m_batchListener = std::move(listener); }

    static constexpr int schemaVersion = ServerSchema::version;

private:
    void openBatch();
    // The batch ends undone.
    void abandonBatch();
    // Called before every statement and transaction.
    bool enter();
    template<typename Sql>
    bool runText(const Sql &sql, Values values, const Visit &visit, Result *result);

    std::unique_ptr<SqlBackend> m_backend;
    int m_scopeDepth = 0;
    bool m_batchOpen = false;
    quint64 m_failedBatches = 0;
    int m_batchWrites = 0;
    QTimer m_batchTimer;
    std::function<void(bool)> m_batchListener;
};

// Commits on success, rolls back when left without commit() (early return, failure). Inside a
// BatchScope it is part of the open batch: commit() then succeeds, the batch committing it later
// (a batch that fails is counted in failedBatches()), and nothing is rolled back on its own.
class DbTransaction
{
public:
    explicit DbTransaction(ServerDatabase &db)
        : m_db(db), m_open(db.begin()), m_joined(!m_open && db.batchOpen())
    {
    }
    ~DbTransaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool commit()
    {
        const bool done = m_open ? m_db.commit() : m_joined;
        m_open = false;
        return done;
    }

private:
    ServerDatabase &m_db;
    bool m_open;
    bool m_joined;
};
