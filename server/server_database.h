#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QTimer>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>

// The server's SQLite file: one connection on the event-loop thread, WAL journal, schema
// version in PRAGMA user_version. Statements are prepared once and reused.
class ServerDatabase
{
public:
    ServerDatabase();
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    bool open(const QString &path, QString *error);
    void close();

    // Runs a cached prepared statement with positional values. On failure logs "[DB] ..." and
    // returns an inactive query (isActive() false).
    QSqlQuery &run(const QString &sql, std::initializer_list<QVariant> values = {});
    bool ok(const QString &sql, std::initializer_list<QVariant> values = {});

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
    void commitBatch();
    void setBatchListener(std::function<void(bool committed)> listener) { m_batchListener = std::move(listener); }

    static constexpr int schemaVersion = 1;

private:
    void openBatch();
    // Called before every statement and transaction.
    void enter();

    bool migrate(QString *error);
    bool execScript(const QStringList &statements, QString *error);

    QString m_name;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    int m_scopeDepth = 0;
    bool m_batchOpen = false;
    int m_batchWrites = 0;
    QTimer m_batchTimer;
    std::function<void(bool)> m_batchListener;
};

// Commits on success, rolls back when left without commit() (early return, failure).
class DbTransaction
{
public:
    explicit DbTransaction(ServerDatabase &db) : m_db(db), m_open(db.begin()) {}
    ~DbTransaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool commit()
    {
        const bool done = m_open && m_db.commit();
        m_open = false;
        return done;
    }

private:
    ServerDatabase &m_db;
    bool m_open;
};
