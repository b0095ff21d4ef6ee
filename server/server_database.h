#pragma once

#include "sqlite/sqlite_connection.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <variant>

// The server's SQLite file: one connection on the event-loop thread, WAL journal, schema
// version in PRAGMA user_version. Every statement runs through run(): prepared once and kept,
// its values bound by position, its rows read by type.
class ServerDatabase
{
public:
    ServerDatabase();
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    bool open(const QString &path, QString *error);
    void close();

    // A value bound to a statement's position.
    class Value
    {
    public:
        Value(qint64 number) : m_value(number) {}
        Value(int number) : m_value(qint64(number)) {}
        // A null text binds NULL, as Qt's SQLite driver bound it; any other text its UTF-8.
        Value(const QString &text) : m_value(text.isNull() ? Variant() : Variant(QStringView(text))) {}
        // A text already in UTF-8, bound as the bytes it is. It must outlive the run.
        Value(std::string_view utf8) : m_value(utf8) {}
        // NULL.
        Value(std::nullptr_t) {}

        void bindTo(Sqlite::Query &query, int index) const;

    private:
        using Variant = std::variant<std::monostate, QStringView, std::string_view, qint64>;
        Variant m_value;
    };
    using Values = std::initializer_list<Value>;
    // A row while it is stepped: read it by position (integer, text, utf8, kind, ...).
    using Row = Sqlite::Query;
    // Sees each row in turn; false stops the walk. It may run other statements, not this one.
    using Visit = std::function<bool(const Row &)>;
    struct Result
    {
        qint64 lastInsertId = 0;
        qint64 changes = 0;
    };

    // Runs the statement of this text (a static one: its prepared copy is found by number, not by
    // its text) with the values bound to positions 1, 2, ...; visit, when given, sees the rows.
    // False when it failed, logged "[DB] ..." (rows visited before that stay visited); result,
    // when given, then holds the last rowid inserted and the rows changed. Batching as below.
    bool run(const Sqlite::StatementText &sql, Values values = {}, const Visit &visit = {},
             Result *result = nullptr);
    // The same for a text prepared once and found by its text.
    bool run(const QString &sql, Values values = {}, const Visit &visit = {}, Result *result = nullptr);

    bool begin();
    bool commit();
    void rollback();

    // Write batching for the relay. Statements run while a BatchScope exists share one
    // transaction, opened by the first of them and committed at the end of the event-loop turn,
    // after a few hundred writes, or as soon as anyone else needs the database (a statement or
    // a transaction outside a scope commits the batch first). A transaction begun inside a
    // scope joins the batch. The listener hears of every batch's end: committed or not.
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
    // limit) is full (SQLITE_FULL).
    bool lastFailureWasFull() const { return m_lastFailureFull; }
    void commitBatch();
    void setBatchListener(std::function<void(bool committed)> listener) { m_batchListener = std::move(listener); }

    static constexpr int schemaVersion = 3;

private:
    void openBatch();
    // Called before every statement and transaction.
    void enter();
    // Runs BEGIN, COMMIT or ROLLBACK; false (and SQLite's text in *error) when it failed.
    bool control(const Sqlite::StatementText &sql, QString *error = nullptr);
    bool execute(Sqlite::Statement &statement, Values values, const Visit &visit, Result *result);
    // The prepared statement, or null (logged) when it cannot be prepared.
    template<typename Text>
    Sqlite::Statement *prepared(const Text &sql);

    bool migrate(QString *error);
    bool execScript(const QStringList &statements, QString *error);

    std::unique_ptr<Sqlite::Connection> m_connection;
    int m_scopeDepth = 0;
    bool m_batchOpen = false;
    quint64 m_failedBatches = 0;
    bool m_lastFailureFull = false;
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
