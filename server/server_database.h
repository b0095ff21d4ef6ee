#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QTimer>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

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

    // A write on the hot path, run as a cached statement on SQLite's own handle: texts are bound
    // as the UTF-8 they are, without QVariants or UTF-16. `sql` must outlive the database (a
    // literal). False on failure, logged "[DB] ...". Batching as for run().
    using DirectValue = std::variant<std::string_view, qint64>;
    struct WriteResult
    {
        qint64 lastInsertId = 0;
        qint64 changes = 0;
    };
    bool write(std::string_view sql, std::initializer_list<DirectValue> values, WriteResult *result = nullptr);

    // A read on the hot path, the same way: visit sees each row in turn while it is stepped and
    // returns false to stop. visit may run other statements, but not this one again. False when
    // the statement failed (logged); rows visited before that stay visited.
    class DirectRow
    {
    public:
        explicit DirectRow(sqlite3_stmt *statement) : m_statement(statement) {}
        qint64 integer(int column) const;
        QString text(int column) const;

    private:
        sqlite3_stmt *m_statement;
    };
    bool read(std::string_view sql, std::initializer_list<DirectValue> values,
              const std::function<bool(const DirectRow &)> &visit);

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
    void commitBatch();
    void setBatchListener(std::function<void(bool committed)> listener) { m_batchListener = std::move(listener); }

    static constexpr int schemaVersion = 3;

private:
    void openBatch();
    // Called before every statement and transaction.
    void enter();

    // The cached statement for sql with the values bound, or null (logged) when it cannot be.
    sqlite3_stmt *direct(std::string_view sql, std::initializer_list<DirectValue> values);
    void logFailure();

    bool migrate(QString *error);
    bool execScript(const QStringList &statements, QString *error);

    QString m_name;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    struct Finalize
    {
        void operator()(sqlite3_stmt *statement) const;
    };
    sqlite3 *m_handle = nullptr;
    std::unordered_map<std::string_view, std::unique_ptr<sqlite3_stmt, Finalize>> m_direct;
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
