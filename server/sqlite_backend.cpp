#include "sqlite_backend.h"

#include "server_log.h"
#include "server_schema.h"
#include "sqlite/sqlite_connection.h"

#include <QFile>

#include <sqlite3.h>

namespace {
const Sqlite::StatementText beginText(QStringLiteral("BEGIN"));
const Sqlite::StatementText commitText(QStringLiteral("COMMIT"));
const Sqlite::StatementText rollbackText(QStringLiteral("ROLLBACK"));

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The database and its journals are for the server's own user only: those there from before
// are narrowed, a new database is created so, and SQLite gives the journals it creates later
// the database's own mode.
void keepPrivate(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString file = path + QLatin1String(suffix);
        if (QFile::exists(file) && !QFile::setPermissions(file, ownerOnly))
            serverLog(QStringLiteral("[DB] Cannot make %1 private to its owner").arg(file));
    }
}

void createPrivate(const QString &path)
{
    QFile file(path);
    // NewOnly lets the open fail rather than truncate a file made since the check. The mode is
    // given at creation, so the new file is at no time readable by others.
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        serverLog(QStringLiteral("[DB] Cannot create %1: %2").arg(path, file.errorString()));
}

SqlFailure failureOf(const Sqlite::Error &e)
{
    // An extended result code keeps its primary code in the low byte: SQLITE_IOERR_WRITE, 778,
    // gives 10 (SQLITE_IOERR) and so Other.
    return (e.code() & 0xff) == SQLITE_FULL ? SqlFailure::Full : SqlFailure::Other;
}

void bind(Sqlite::Query &query, int index, const SqlValue &value)
{
    // Each accessor gives null unless the value holds that type. A null QString became NULL when
    // its SqlValue was made, so it ends in bindNull, while an empty but non-null one is bound as
    // text.
    if (const QStringView *text = value.text())
        query.bind(index, *text);
    else if (const std::string_view *utf8 = value.utf8())
        // Not copied: the bytes are the caller's for the run.
        query.bindUtf8(index, QByteArray::fromRawData(utf8->data(), qsizetype(utf8->size())));
    else if (const qint64 *number = value.number())
        query.bind(index, *number);
    else
        query.bindNull(index);
}

// Holds no data of its own: it reads the query's current row, so one Row serves a whole walk, and
// what a visitor reads changes at the next step.
class Row final : public SqlRow
{
public:
    explicit Row(const Sqlite::Query &query) : m_query(query) {}
    int columnCount() const override { return m_query.columnCount(); }
    bool isNull(int column) const override { return m_query.kind(column) == Sqlite::Query::Kind::Null; }
    qint64 integer(int column) const override { return m_query.integer(column); }
    QByteArrayView utf8(int column) const override { return m_query.utf8(column); }

private:
    const Sqlite::Query &m_query;
};

const Sqlite::StatementText &statementOf(const SqlText &sql)
{
    return sql.sqlite();
}
const QString &statementOf(const QString &sql)
{
    return sql;
}
} // namespace

// Defined here because destroying the unique_ptr needs the complete Sqlite::Connection, which the
// header only declares.
SqliteBackend::SqliteBackend() = default;
SqliteBackend::~SqliteBackend() = default; // the statements are finalized before it closes

bool SqliteBackend::open(const QString &path, QString *error)
{
    // Before the connection, or SQLite would create the file itself with its default mode.
    createPrivate(path);
    keepPrivate(path);
    try {
        m_connection = std::make_unique<Sqlite::Connection>(path);
    } catch (const Sqlite::Error &e) {
        *error = QStringLiteral("cannot open database %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(e.code())));
        return false;
    }
    const QStringList pragmas = {
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=NORMAL"),
        QStringLiteral("PRAGMA foreign_keys=ON"),
        QStringLiteral("PRAGMA busy_timeout=5000"),
        // 32 MB of pages: a returning user's kept frames are read and deleted again while
        // others are written, and the default 2 MB sent most of those reads to the file.
        QStringLiteral("PRAGMA cache_size=-32768"),
        // Checkpoints wait for the disk with the relay's thread: one every 40 MB of log instead
        // of every 4 MB keeps them out of most bursts.
        QStringLiteral("PRAGMA wal_autocheckpoint=10000"),
    };
    const bool ready = execScript(pragmas, error) && migrate(error);
    keepPrivate(path);
    return ready;
}

// Stops at the first failure and leaves the earlier statements applied, so undoing them is up to
// the caller's transaction.
bool SqliteBackend::execScript(const QStringList &statements, QString *error)
{
    for (const QString &sql : statements) {
        try {
            m_connection->execScript(sql);
        } catch (const Sqlite::Error &e) {
            *error = QStringLiteral("database step failed (%1): %2").arg(sql, QString::fromUtf8(e.what()));
            return false;
        }
    }
    return true;
}

bool SqliteBackend::migrate(QString *error)
{
    int version = 0;
    try {
        Sqlite::Query q = m_connection->query(QStringLiteral("PRAGMA user_version"));
        if (!q.step()) {
            *error = QStringLiteral("cannot read the schema version");
            return false;
        }
        version = int(q.integer(0));
    } catch (const Sqlite::Error &e) {
        *error = QStringLiteral("cannot read the schema version: ") + QString::fromUtf8(e.what());
        return false;
    } // the statement is reset here: one still open would lock the tables a step drops
    if (version > ServerSchema::version) {
        *error = QStringLiteral("the database has schema version %1, newer than this server's %2")
                     .arg(version)
                     .arg(ServerSchema::version);
        return false;
    }
    if (version == ServerSchema::version)
        return true;
    if (!transaction(Step::Begin, error))
        return false;
    // The number is written in the same transaction as the tables, so an interrupted migration
    // leaves both as they were. A database at version 1 gets sqliteSteps(1), then user_version=3.
    const QStringList steps = ServerSchema::sqliteSteps(version)
        << QStringLiteral("PRAGMA user_version=%1").arg(ServerSchema::version);
    if (!execScript(steps, error)) {
        // No error pointer, so that the failed step's text stays in *error.
        transaction(Step::Rollback, nullptr);
        return false;
    }
    return transaction(Step::Commit, error);
}

template<typename Text>
bool SqliteBackend::runText(const Text &sql, SqlValues values, const SqlVisit &visit, qint64 *changes)
{
    if (!m_connection) {
        serverLog(QStringLiteral("[DB] Statement failed: the database is not open"));
        return false;
    }
    Sqlite::Statement *statement = nullptr;
    try {
        statement = &m_connection->cached(statementOf(sql));
    } catch (const Sqlite::Error &e) {
        serverLog(QStringLiteral("[DB] Prepare failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
    try {
        Sqlite::Query query(*statement);
        int index = 0;
        for (const SqlValue &value : values)
            bind(query, ++index, value);
        const Row row(query);
        // Stepping is also what executes a statement without rows, so the loop runs even without a
        // visitor.
        while (query.step()) {
            if (visit && !visit(row))
                break;
        }
        if (changes)
            *changes = m_connection->changes();
        return true;
    } catch (const Sqlite::Error &e) {
        serverLog(QStringLiteral("[DB] Statement failed: ") + QString::fromUtf8(e.what()));
        setLastFailure(failureOf(e));
        return false;
    }
}

bool SqliteBackend::run(const SqlText &sql, SqlValues values, const SqlVisit &visit, qint64 *changes)
{
    return runText(sql, values, visit, changes);
}

bool SqliteBackend::run(const QString &sql, SqlValues values, const SqlVisit &visit, qint64 *changes)
{
    return runText(sql, values, visit, changes);
}

bool SqliteBackend::transaction(Step step, QString *error)
{
    if (!m_connection)
        return false;
    const Sqlite::StatementText &sql = step == Step::Begin ? beginText : step == Step::Commit ? commitText : rollbackText;
    try {
        m_connection->query(sql).run();
        return true;
    } catch (const Sqlite::Error &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        // A full disk may show only at COMMIT, so its kind is kept as for a statement.
        setLastFailure(failureOf(e));
        return false;
    }
}
