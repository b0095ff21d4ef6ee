/*
 * Opens the chat database and brings its tables to the current version. open() gets a connection
 * from openVersionedFile and passes it to migrate(), which reads the file's user_version and
 * creates the tables, upgrades them or leaves them as they are. The page indexes are then ensured
 * on every opening, and the new version number is written last, inside the same transaction.
 */
#include "services/storage/chat_schema.h"

#include "core/logging.h"
#include "services/storage/database_error.h"
#include "services/storage/sql_connection.h"
#include "services/storage/sql_file.h"


namespace {

// Shared by the creation of a new file and the upgrade from version 1, so both end with the same
// table. Files already at version 2 do not pick up a change made here; that takes a new version
// and step.
const QString groupColumns = QStringLiteral(
    "id TEXT PRIMARY KEY, name TEXT NOT NULL, owner_id TEXT NOT NULL, members TEXT NOT NULL, "
    "avatar_url TEXT, last_message TEXT, unread_count INTEGER DEFAULT 0");

// Each step takes a file from the version before it to its own number.
void upgradeToVersion2(SqlConnection &c)
{
    c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS groups_table (") + groupColumns + u')');
}

// These statements expect an empty file. If a table already exists, exec throws and migrate() is
// left before its commit.
void create(SqlConnection &c)
{
    for (const QString &statement : ChatSchema::creationStatements())
        c.exec(statement);
}

void migrate(SqlConnection &c)
{
    Sqlite::Transaction transaction(c);
    // Read again under the write lock: another process may have got there first.
    const int from = c.scalar(QStringLiteral("PRAGMA user_version")).toInt();
    // Version 0 gets the whole current layout at once and needs no upgrade step. Version 2 matches
    // neither branch and goes straight on to the indexes.
    if (from == 0)
        create(c);
    else if (from == 1)
        upgradeToVersion2(c);
    // Has to follow the branches above, because in a new file the messages table does not exist
    // until then.
    for (const QString &statement : ChatSchema::pageIndexStatements())
        c.exec(statement);
    if (from < ChatSchema::version)
        c.exec(QStringLiteral("PRAGMA user_version = %1").arg(ChatSchema::version));
    transaction.commit();
    // Logged only after the commit, when the tables are really in the file.
    if (from == 0)
        logLine(QStringLiteral("[DB] Tables created"));
}

} // namespace

QStringList ChatSchema::creationStatements()
{
    return {
        QStringLiteral("CREATE TABLE messages (id TEXT PRIMARY KEY, from_user TEXT NOT NULL, "
                       "to_user TEXT NOT NULL, group_id TEXT, content TEXT NOT NULL, "
                       "msg_type TEXT NOT NULL DEFAULT 'text', timestamp INTEGER NOT NULL, "
                       "status TEXT NOT NULL DEFAULT 'sent', file_name TEXT, file_size INTEGER, "
                       "file_url TEXT, mime_type TEXT, audio_duration INTEGER)"),
        QStringLiteral("CREATE INDEX idx_msg_from ON messages(from_user)"),
        QStringLiteral("CREATE INDEX idx_msg_to ON messages(to_user)"),
        QStringLiteral("CREATE INDEX idx_msg_group ON messages(group_id)"),
        QStringLiteral("CREATE INDEX idx_msg_ts ON messages(timestamp)"),
        QStringLiteral(
            "CREATE TABLE contacts (id TEXT PRIMARY KEY, username TEXT NOT NULL, "
            "avatar_url TEXT, public_key TEXT, is_online INTEGER DEFAULT 0, last_seen INTEGER, "
            "last_message TEXT, unread_count INTEGER DEFAULT 0)"),
        QStringLiteral("CREATE TABLE groups_table (") + groupColumns + u')',
    };
}

// The timestamp comes last so that, for a fixed sender and receiver, entries lie in time order. A
// conversation between A and B is one walk for A to B and one for B to A.
QStringList ChatSchema::pageIndexStatements()
{
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_msg_pair_ts "
                       "ON messages(from_user, to_user, timestamp)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_msg_group_ts "
                       "ON messages(group_id, timestamp)"),
    };
}

std::unique_ptr<SqlConnection> ChatSchema::open(const QString &path)
{
    logLine(QStringLiteral("[DB] Opening database at ") + path);
    auto c = openVersionedFile(path, version, QStringLiteral("the database")).connection;
    // Savepoint journals of a batch stay in memory instead of spilling to temporary files.
    c->exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
    // temp_store above belongs to the connection, not the file, and so is set on each opening. If
    // the migration throws, c closes the connection on the way out.
    migrate(*c);
    return c;
}
