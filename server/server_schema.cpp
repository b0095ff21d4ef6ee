#include "server_schema.h"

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

// PostgreSQL's tables hold what SQLite's do. Times in milliseconds need BIGINT; the sequence
// numbers come from identity columns; group_members has its own sequence in place of SQLite's
// rowid, which orders a group's members as they joined.
const QStringList postgresV3 = {
    QStringLiteral("CREATE TABLE users ("
                   " id TEXT PRIMARY KEY,"
                   " username TEXT NOT NULL UNIQUE,"
                   " password_hash TEXT NOT NULL,"
                   " public_key TEXT,"
                   " avatar_url TEXT,"
                   " created_at BIGINT NOT NULL,"
                   " last_seen BIGINT)"),
    QStringLiteral("CREATE TABLE tokens ("
                   " token_hash TEXT PRIMARY KEY,"
                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                   " created_at BIGINT NOT NULL,"
                   " expires_at BIGINT NOT NULL,"
                   " renewed_at BIGINT NOT NULL)"),
    QStringLiteral("CREATE INDEX tokens_expiry ON tokens(expires_at)"),
    QStringLiteral("CREATE INDEX tokens_user ON tokens(user_id)"),
    QStringLiteral("CREATE TABLE groups ("
                   " id TEXT PRIMARY KEY,"
                   " name TEXT NOT NULL,"
                   " owner_id TEXT NOT NULL,"
                   " avatar_url TEXT,"
                   " created_at BIGINT NOT NULL)"),
    QStringLiteral("CREATE TABLE group_members ("
                   " seq BIGINT GENERATED ALWAYS AS IDENTITY,"
                   " group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                   " UNIQUE (group_id, user_id))"),
    QStringLiteral("CREATE INDEX group_members_user ON group_members(user_id)"),
    QStringLiteral("CREATE TABLE pending_frames ("
                   " seq BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                   " recipient_id TEXT NOT NULL,"
                   " sender_id TEXT NOT NULL DEFAULT '',"
                   " bytes BIGINT NOT NULL DEFAULT 0,"
                   " msg_id TEXT NOT NULL,"
                   " created_at BIGINT NOT NULL,"
                   " frame TEXT NOT NULL)"),
    QStringLiteral("CREATE INDEX pending_frames_recipient ON pending_frames(recipient_id, msg_id)"),
    QStringLiteral("CREATE INDEX pending_frames_age ON pending_frames(created_at)"),
    QStringLiteral("CREATE INDEX pending_frames_queue ON pending_frames(recipient_id, seq, created_at)"),
    QStringLiteral("CREATE TABLE files ("
                   " name TEXT PRIMARY KEY,"
                   " owner_id TEXT NOT NULL,"
                   " size BIGINT NOT NULL,"
                   " mime_type TEXT NOT NULL,"
                   " original_name TEXT NOT NULL,"
                   " created_at BIGINT NOT NULL)"),
    QStringLiteral("CREATE INDEX files_owner ON files(owner_id)"),
};
} // namespace

namespace ServerSchema {

QStringList sqliteSteps(int from)
{
    QStringList steps;
    if (from < 1)
        steps << schemaV1;
    if (from < 2)
        steps << schemaV2;
    if (from < 3)
        steps << schemaV3();
    return steps;
}

QStringList postgresSteps(int from)
{
    return from < 3 ? postgresV3 : QStringList();
}

} // namespace ServerSchema
