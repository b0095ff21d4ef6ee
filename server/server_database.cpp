#include "server_database.h"

#include "server_log.h"

#include <QFile>

#include <sqlite3.h>

namespace {
const QStringList schemaV1 = {
    QStringLiteral("CREATE TABLE users ("
                   " id TEXT PRIMARY KEY,"
                   " username TEXT NOT NULL UNIQUE,"
                   " password_hash TEXT NOT NULL,"
                   " public_key TEXT,"
                   " avatar_url TEXT,"
                   " created_at INTEGER NOT NULL,"
                   " last_seen INTEGER)"),
    QStringLiteral("CREATE TABLE tokens ("
                   " token_hash TEXT PRIMARY KEY,"
                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                   " created_at INTEGER NOT NULL,"
                   " expires_at INTEGER NOT NULL,"
                   " renewed_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX tokens_expiry ON tokens(expires_at)"),
    QStringLiteral("CREATE TABLE groups ("
                   " id TEXT PRIMARY KEY,"
                   " name TEXT NOT NULL,"
                   " owner_id TEXT NOT NULL,"
                   " avatar_url TEXT,"
                   " created_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE group_members ("
                   " group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                   " UNIQUE (group_id, user_id))"),
    QStringLiteral("CREATE INDEX group_members_user ON group_members(user_id)"),
    QStringLiteral("CREATE TABLE pending_frames ("
                   " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " recipient_id TEXT NOT NULL,"
                   " msg_id TEXT NOT NULL,"
                   " frame TEXT NOT NULL,"
                   " created_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX pending_frames_recipient ON pending_frames(recipient_id, msg_id)"),
    QStringLiteral("CREATE INDEX pending_frames_age ON pending_frames(created_at)"),
    QStringLiteral("CREATE TABLE files ("
                   " name TEXT PRIMARY KEY,"
                   " owner_id TEXT NOT NULL,"
                   " size INTEGER NOT NULL,"
                   " mime_type TEXT NOT NULL,"
                   " original_name TEXT NOT NULL,"
                   " created_at INTEGER NOT NULL)"),
};

// A user's kept frames in the order they were kept, with their age: "offline-count" is counted
// from this index alone and the frames are read in order, each as it is found (the index on
// (recipient_id, msg_id) made the read sort every kept frame before it gave the first).
const QStringList schemaV2 = {
    QStringLiteral("CREATE INDEX pending_frames_queue ON pending_frames(recipient_id, seq, created_at)"),
};

// Kept frames are bounded per sender as well as per recipient, in bytes: each row names its
// sender and size, and the counts are read once at start by a scan of the table. The table is
// laid anew with those columns ahead of the frame, so that the scan reads no frame text (an index
// on them instead made every write and delete of a kept frame twice as dear). Rows kept before
// this step get both from their frame (the server stamped "from" on every one).
QStringList schemaV3()
{
    QStringList steps = {
        QStringLiteral("CREATE TABLE pending_frames_v3 ("
                       " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " recipient_id TEXT NOT NULL,"
                       " sender_id TEXT NOT NULL DEFAULT '',"
                       " bytes INTEGER NOT NULL DEFAULT 0,"
                       " msg_id TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL,"
                       " frame TEXT NOT NULL)"),
        QStringLiteral("INSERT INTO pending_frames_v3 (seq, recipient_id, sender_id, bytes, msg_id, created_at, frame)"
                       " SELECT seq, recipient_id,"
                       " coalesce(CASE WHEN json_valid(frame) THEN json_extract(frame, '$.from') END, ''),"
                       " length(CAST(frame AS BLOB)), msg_id, created_at, frame FROM pending_frames ORDER BY seq"),
        QStringLiteral("DROP TABLE pending_frames"),
        QStringLiteral("ALTER TABLE pending_frames_v3 RENAME TO pending_frames"),
    };
    // The table's indexes as the earlier steps made them.
    for (const QString &sql : schemaV1 + schemaV2) {
        if (sql.startsWith(QLatin1String("CREATE INDEX")) && sql.contains(QLatin1String(" ON pending_frames(")))
            steps << sql;
    }
    return steps;
}
} // namespace

namespace {
// A batch is committed after this many statements even within one turn of the event loop.
constexpr int maxBatchWrites = 500;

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
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        serverLog(QStringLiteral("[DB] Cannot create %1: %2").arg(path, file.errorString()));
}
} // namespace

ServerDatabase::ServerDatabase()
{
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(0);
    QObject::connect(&m_batchTimer, &QTimer::timeout, [this] { commitBatch(); });
}

ServerDatabase::~ServerDatabase()
{
    close();
}

ServerDatabase::BatchScope::~BatchScope()
{
    --m_db.m_scopeDepth;
    if (m_db.m_scopeDepth == 0 && m_db.m_batchWrites >= maxBatchWrites)
        m_db.commitBatch();
}

void ServerDatabase::openBatch()
{
    m_batchOpen = control(beginText);
    m_batchWrites = 0;
    if (m_batchOpen)
        m_batchTimer.start();
}

void ServerDatabase::commitBatch()
{
    if (!m_batchOpen)
        return;
    m_batchOpen = false;
    m_batchTimer.stop();
    QString error;
    const bool committed = control(commitText, &error);
    if (!committed) {
        serverLog(QStringLiteral("[DB] Commit failed: ") + error);
        // SQLite has already undone a transaction that found the disk full; the rollback's own
        // failure then is not the reason to report.
        const bool full = m_lastFailureFull;
        rollback();
        m_lastFailureFull = full;
        ++m_failedBatches;
    }
    if (m_batchListener)
        m_batchListener(committed);
}

void ServerDatabase::enter()
{
    if (m_scopeDepth > 0) {
        if (!m_batchOpen)
            openBatch();
        ++m_batchWrites;
    } else if (m_batchOpen) {
        commitBatch();
    }
}

bool ServerDatabase::open(const QString &path, QString *error)
{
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

void ServerDatabase::close()
{
    commitBatch();
    m_connection.reset(); // its statements are finalized before it closes
}

bool ServerDatabase::execScript(const QStringList &statements, QString *error)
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

bool ServerDatabase::migrate(QString *error)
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
    if (version > schemaVersion) {
        *error = QStringLiteral("the database has schema version %1, newer than this server's %2")
                     .arg(version)
                     .arg(schemaVersion);
        return false;
    }
    if (version == schemaVersion)
        return true;
    if (!control(beginText, error))
        return false;
    QStringList steps;
    if (version < 1)
        steps << schemaV1;
    if (version < 2)
        steps << schemaV2;
    if (version < 3)
        steps << schemaV3();
    steps << QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion);
    if (!execScript(steps, error)) {
        rollback();
        return false;
    }
    return control(commitText, error);
}

void ServerDatabase::Value::bindTo(Sqlite::Query &query, int index) const
{
    if (const auto *text = std::get_if<QStringView>(&m_value))
        query.bind(index, *text);
    else if (const auto *utf8 = std::get_if<std::string_view>(&m_value))
        // Not copied: the bytes are the caller's for the run.
        query.bindUtf8(index, QByteArray::fromRawData(utf8->data(), qsizetype(utf8->size())));
    else if (const auto *number = std::get_if<qint64>(&m_value))
        query.bind(index, *number);
    else
        query.bindNull(index);
}

template<typename Text>
Sqlite::Statement *ServerDatabase::prepared(const Text &sql)
{
    enter();
    if (!m_connection) {
        serverLog(QStringLiteral("[DB] Statement failed: the database is not open"));
        return nullptr;
    }
    try {
        return &m_connection->cached(sql);
    } catch (const Sqlite::Error &e) {
        serverLog(QStringLiteral("[DB] Prepare failed: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

bool ServerDatabase::run(const Sqlite::StatementText &sql, Values values, const Visit &visit, Result *result)
{
    Sqlite::Statement *statement = prepared(sql);
    return statement && execute(*statement, values, visit, result);
}

bool ServerDatabase::run(const QString &sql, Values values, const Visit &visit, Result *result)
{
    Sqlite::Statement *statement = prepared(sql);
    return statement && execute(*statement, values, visit, result);
}

bool ServerDatabase::execute(Sqlite::Statement &statement, Values values, const Visit &visit, Result *result)
{
    try {
        Sqlite::Query query(statement);
        int index = 0;
        for (const Value &value : values)
            value.bindTo(query, ++index);
        while (query.step()) {
            if (visit && !visit(query))
                break;
        }
        if (result)
            *result = {m_connection->lastInsertRowId(), m_connection->changes()};
        return true;
    } catch (const Sqlite::Error &e) {
        serverLog(QStringLiteral("[DB] Statement failed: ") + QString::fromUtf8(e.what()));
        m_lastFailureFull = (e.code() & 0xff) == SQLITE_FULL;
        return false;
    }
}

bool ServerDatabase::control(const Sqlite::StatementText &sql, QString *error)
{
    if (!m_connection)
        return false;
    try {
        m_connection->query(sql).run();
        return true;
    } catch (const Sqlite::Error &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        m_lastFailureFull = (e.code() & 0xff) == SQLITE_FULL;
        return false;
    }
}

bool ServerDatabase::begin()
{
    enter();
    if (m_scopeDepth > 0)
        return false; // inside a scope the batch is the transaction
    return control(beginText);
}

bool ServerDatabase::commit()
{
    return control(commitText);
}

void ServerDatabase::rollback()
{
    control(rollbackText);
}
