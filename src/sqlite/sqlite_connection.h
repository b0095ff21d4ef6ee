#pragma once

#include "sqlite/sqlite_error.h"
#include "sqlite/sqlite_query.h"

#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace Sqlite {

// One open SQLite connection. It is used by one thread at a time. Statements run through
// query(), prepared once per text and kept until the connection closes.
class Connection
{
public:
    // Opens the file, creating it (but not its folder) when missing; reads and writes nothing.
    // Throws Error "cannot open <path>: <SQLite's text>".
    explicit Connection(const QString &path);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const QString &path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }
    // SQLite's text for the last failure on this connection.
    QString errorText() const;
    // How long a statement waits for another connection's lock before failing with "database
    // is locked".
    void setBusyTimeout(int milliseconds);
    // Runs every statement of the script, none of them with parameters.
    void execScript(const QString &sql);

    // A run of the statement of this text, prepared on first use and kept (the text is the
    // key: use it for literal or static texts, never for texts with values spliced in).
    Query query(const QString &sql) { return Query(cached(sql)); }
    Query query(const StatementText &statement) { return Query(cached(statement)); }
    Statement &cached(const QString &sql);
    Statement &cached(const StatementText &statement);

    // The rows changed by the last statement that changed rows, and the last rowid inserted.
    qint64 changes() const;
    qint64 lastInsertRowId() const;

    // Work deferred until the connection's owner has nothing else to do (feeding a full-text
    // index in one statement, say): the owner calls runIdleWork() then, outside a transaction.
    void setIdleWork(std::function<void()> work) { m_idleWork = std::move(work); }
    void runIdleWork()
    {
        if (m_idleWork)
            m_idleWork();
    }

private:
    std::function<void()> m_idleWork;
    QString m_path;
    sqlite3 *m_db = nullptr;
    std::unordered_map<QString, std::unique_ptr<Statement>> m_statements;
    std::vector<Statement *> m_bySlot; // StatementText::slot() to its entry in m_statements
};

// A transaction that rolls back when it ends without commit(), as when an exception passes.
class Transaction
{
public:
    enum class Mode { Deferred, Immediate };

    explicit Transaction(Connection &connection, Mode mode = Mode::Immediate);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    Connection &m_connection;
    bool m_open = true;
};

} // namespace Sqlite
