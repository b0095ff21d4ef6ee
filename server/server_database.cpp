#include "server_database.h"

#include "secure_random.h"
#include "server_log.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>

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

ServerDatabase::ServerDatabase() : m_name(QStringLiteral("oskel-server-") + SecureRandom::hex(8))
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
    m_batchOpen = m_db.transaction();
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
    const bool committed = m_db.commit();
    if (!committed) {
        serverLog(QStringLiteral("[DB] Commit failed: ") + m_db.lastError().text());
        m_db.rollback();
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
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        *error = QStringLiteral("cannot open database %1: %2").arg(path, m_db.lastError().text());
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
    const QVariant handle = m_db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        m_handle = *static_cast<sqlite3 *const *>(handle.constData());
    const bool ready = execScript(pragmas, error) && migrate(error);
    keepPrivate(path);
    return ready;
}

void ServerDatabase::close()
{
    commitBatch();
    m_statements.clear();
    m_direct.clear(); // finalized before the connection closes
    m_handle = nullptr;
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool ServerDatabase::execScript(const QStringList &statements, QString *error)
{
    for (const QString &sql : statements) {
        QSqlQuery q(m_db);
        if (!q.exec(sql)) {
            *error = QStringLiteral("database step failed (%1): %2").arg(sql, q.lastError().text());
            return false;
        }
    }
    return true;
}

bool ServerDatabase::migrate(QString *error)
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        *error = QStringLiteral("cannot read the schema version: ") + q.lastError().text();
        return false;
    }
    const int version = q.value(0).toInt();
    q.finish(); // a statement still open would lock the tables a step drops
    if (version > schemaVersion) {
        *error = QStringLiteral("the database has schema version %1, newer than this server's %2")
                     .arg(version)
                     .arg(schemaVersion);
        return false;
    }
    if (version == schemaVersion)
        return true;
    if (!m_db.transaction()) {
        *error = m_db.lastError().text();
        return false;
    }
    QStringList steps;
    if (version < 1)
        steps << schemaV1;
    if (version < 2)
        steps << schemaV2;
    if (version < 3)
        steps << schemaV3();
    steps << QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion);
    if (!execScript(steps, error)) {
        m_db.rollback();
        return false;
    }
    return m_db.commit();
}

QSqlQuery &ServerDatabase::run(const QString &sql, std::initializer_list<QVariant> values)
{
    enter();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        if (!q.prepare(sql))
            serverLog(QStringLiteral("[DB] Prepare failed: ") + q.lastError().text());
        it = m_statements.insert(sql, q);
    }
    QSqlQuery &q = *it;
    q.finish();
    int i = 0;
    for (const QVariant &v : values)
        q.bindValue(i++, v);
    if (!q.exec())
        serverLog(QStringLiteral("[DB] Statement failed: ") + q.lastError().text());
    return q;
}

void ServerDatabase::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

sqlite3_stmt *ServerDatabase::direct(std::string_view sql, std::initializer_list<DirectValue> values)
{
    enter();
    if (!m_handle) {
        serverLog(QStringLiteral("[DB] Statement failed: the database is not open"));
        return nullptr;
    }
    auto it = m_direct.find(sql);
    if (it == m_direct.end()) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v3(m_handle, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                               nullptr) != SQLITE_OK) {
            serverLog(QStringLiteral("[DB] Prepare failed: ") + QString::fromUtf8(sqlite3_errmsg(m_handle)));
            sqlite3_finalize(statement);
            return nullptr;
        }
        it = m_direct.emplace(sql, std::unique_ptr<sqlite3_stmt, Finalize>(statement)).first;
    }
    sqlite3_stmt *statement = it->second.get();
    int index = 0;
    for (const DirectValue &value : values) {
        ++index;
        const int bound = std::holds_alternative<std::string_view>(value)
            ? sqlite3_bind_text(statement, index, std::get<std::string_view>(value).data(),
                                int(std::get<std::string_view>(value).size()), SQLITE_STATIC)
            : sqlite3_bind_int64(statement, index, std::get<qint64>(value));
        if (bound != SQLITE_OK) {
            logFailure();
            sqlite3_clear_bindings(statement);
            return nullptr;
        }
    }
    return statement;
}

void ServerDatabase::logFailure()
{
    serverLog(QStringLiteral("[DB] Statement failed: ") + QString::fromUtf8(sqlite3_errmsg(m_handle)));
}

bool ServerDatabase::write(std::string_view sql, std::initializer_list<DirectValue> values, WriteResult *result)
{
    sqlite3_stmt *statement = direct(sql, values);
    if (!statement)
        return false;
    const int status = sqlite3_step(statement);
    const bool done = status == SQLITE_DONE || status == SQLITE_ROW;
    if (done && result)
        *result = {sqlite3_last_insert_rowid(m_handle), sqlite3_changes64(m_handle)};
    if (!done)
        logFailure();
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement); // the bound texts are the caller's
    return done;
}

bool ServerDatabase::read(std::string_view sql, std::initializer_list<DirectValue> values,
                          const std::function<bool(const DirectRow &)> &visit)
{
    sqlite3_stmt *statement = direct(sql, values);
    if (!statement)
        return false;
    const DirectRow row(statement);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!visit(row)) {
            status = SQLITE_DONE;
            break;
        }
    }
    const bool done = status == SQLITE_DONE;
    if (!done)
        logFailure();
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return done;
}

qint64 ServerDatabase::DirectRow::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QString ServerDatabase::DirectRow::text(int column) const
{
    const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(utf8, sqlite3_column_bytes(m_statement, column));
}

bool ServerDatabase::ok(const QString &sql, std::initializer_list<QVariant> values)
{
    return run(sql, values).isActive();
}

bool ServerDatabase::begin()
{
    enter();
    if (m_scopeDepth > 0)
        return false; // inside a scope the batch is the transaction
    return m_db.transaction();
}

bool ServerDatabase::commit()
{
    return m_db.commit();
}

void ServerDatabase::rollback()
{
    m_db.rollback();
}
