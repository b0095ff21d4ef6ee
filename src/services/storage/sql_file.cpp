#include "services/storage/sql_file.h"

#include "services/storage/database_error.h"
#include "services/storage/sql_connection.h"

#include <QDir>
#include <QFileInfo>

VersionedFile openVersionedFile(const QString &path, int knownVersion, const QString &what)
{
    if (path.isEmpty())
        throw DatabaseError(QStringLiteral("no documents directory to keep %1 in").arg(what));
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw DatabaseError(QStringLiteral("cannot create the folder %1").arg(folder));

    VersionedFile file;
    file.connection = std::make_unique<SqlConnection>(path);
    file.foundVersion = file.connection->scalar(QStringLiteral("PRAGMA user_version")).toInt();
    if (file.foundVersion > knownVersion || file.foundVersion < 0) {
        throw DatabaseError(
            QStringLiteral("%1 has schema version %2, which this program (version %3) does not "
                           "know; it is left untouched")
                .arg(path)
                .arg(file.foundVersion)
                .arg(knownVersion));
    }
    file.connection->scalar(QStringLiteral("PRAGMA journal_mode = WAL"));
    file.connection->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // A burst of messages (a returning user's backlog: the server keeps up to 10,000 frames) is
    // taken into the log without a checkpoint in its middle; each checkpoint waits for the disk
    // twice (fdatasync), and 1000 pages (SQLite's default) came every 4000 messages or so. The
    // log grows to at most ~40 MB before it is copied into the database.
    file.connection->scalar(QStringLiteral("PRAGMA wal_autocheckpoint = 10000"));
    return file;
}
