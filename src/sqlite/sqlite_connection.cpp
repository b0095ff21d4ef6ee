/*
 * Opens and closes the SQLite handle, keeps prepared statements, and scopes transactions.
 * Statements live in a map by SQL text; a StatementText also has a slot number that leads to the
 * same entry without hashing the text. Transaction runs BEGIN, COMMIT and ROLLBACK through that
 * same cache.
 */
#include "sqlite/sqlite_connection.h"

#include <sqlite3.h>

namespace Sqlite {

Connection::Connection(const QString &path)
    : m_path(path)
{
    const QByteArray name = path.toUtf8();
    // NOMUTEX leaves out SQLite's lock on the connection, so callers must keep to one thread at a
    // time.
    const int status = sqlite3_open_v2(name.constData(), &m_db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (status != SQLITE_OK) {
        // A failed open usually still yields a handle. Its text is copied before the close, and
        // the close is done here because a throwing constructor gets no destructor call.
        const QString text = m_db ? errorText() : QString::fromUtf8(sqlite3_errstr(status));
        sqlite3_close(m_db);
        throw Error(QStringLiteral("cannot open %1: %2").arg(path, text), status);
    }
}

Connection::~Connection()
{
    // Every statement is finalized before the handle closes.
    m_bySlot.clear();
    m_statements.clear();
    sqlite3_close(m_db);
}

QString Connection::errorText() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

void Connection::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_db, milliseconds);
}

void Connection::execScript(const QString &sql)
{
    char *message = nullptr;
    const int status = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (status != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(status));
        sqlite3_free(message);
        throw Error(text, sqlite3_extended_errcode(m_db));
    }
}

// Two live queries of one text would share a single sqlite3_stmt, so the first must end before
// that text is run again.
Statement &Connection::cached(const QString &sql)
{
    if (const auto it = m_statements.find(sql); it != m_statements.end())
        return *it->second;
    // Prepared before it is stored: a text that fails to compile leaves no entry behind.
    auto statement = std::make_unique<Statement>(m_db, sql);
    return *m_statements.emplace(sql, std::move(statement)).first->second;
}

Statement &Connection::cached(const StatementText &text)
{
    const std::size_t slot = text.slot();
    if (slot < m_bySlot.size() && m_bySlot[slot])
        return *m_bySlot[slot];
    Statement &statement = cached(text.sql());
    // Slot 5 in a vector of 3 grows it to 6, with null for slots this connection has not used. The
    // stored pointer stays good when the map rehashes, since the map holds the statement by
    // unique_ptr.
    if (slot >= m_bySlot.size())
        m_bySlot.resize(slot + 1, nullptr);
    m_bySlot[slot] = &statement;
    return statement;
}

qint64 Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

namespace {

const StatementText beginDeferred(QStringLiteral("BEGIN"));
const StatementText beginImmediate(QStringLiteral("BEGIN IMMEDIATE"));
const StatementText commitText(QStringLiteral("COMMIT"));
const StatementText rollbackText(QStringLiteral("ROLLBACK"));

} // namespace

Transaction::Transaction(Connection &connection, Mode mode)
    : m_connection(connection)
{
    m_connection.query(mode == Mode::Immediate ? beginImmediate : beginDeferred).run();
}

Transaction::~Transaction()
{
    if (!m_open)
        return;
    try {
        m_connection.query(rollbackText).run();
    } catch (const Error &) {
        // Nothing to undo when SQLite has already rolled the transaction back itself.
    }
}

void Transaction::commit()
{
    // If COMMIT throws, m_open is still true and the destructor rolls back.
    m_connection.query(commitText).run();
    m_open = false;
}

} // namespace Sqlite
