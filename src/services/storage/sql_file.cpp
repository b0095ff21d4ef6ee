#include "services/storage/sql_file.h"

#include "core/logging.h"
#include "services/storage/database_error.h"
#include "services/storage/sql_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

VersionedFile openChecked(const QString &path, int knownVersion)
{
    VersionedFile file;
    file.connection = std::make_unique<SqlConnection>(path);
    // No page beyond the header is read here: a damaged one is found by the statement that
    // reads it, and the worker then sets the file aside (a whole-file check took ~0.8 s for a
    // history of 1M messages, before the first page could load).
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

} // namespace

VersionedFile openVersionedFile(const QString &path, int knownVersion, const QString &what)
{
    if (path.isEmpty())
        throw DatabaseError(QStringLiteral("no documents directory to keep %1 in").arg(what));
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw DatabaseError(QStringLiteral("cannot create the folder %1").arg(folder));
    return openChecked(path, knownVersion);
}

bool isDatabaseDamage(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const DatabaseError &e) {
        return (e.code() & 0xff) == SQLITE_CORRUPT;
    } catch (...) {
    }
    return false;
}

QString setAsideDamaged(const QString &path, const QString &reason)
{
    const QString aside =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFile::rename(path, aside))
        throw DatabaseError(QStringLiteral("%1 is damaged and cannot be moved aside to %2").arg(path, aside));
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFile::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    logLine(QStringLiteral("[DB] Damaged database %1 (%2): kept aside as %3; a new one is started")
                .arg(path, reason, aside));
    return aside;
}
