#pragma once

#include <QString>

#include <exception>
#include <memory>

class SqlConnection;

// The file of a database whose schema this program knows up to a version, opened in WAL mode
// with synchronous NORMAL.
struct VersionedFile
{
    std::unique_ptr<SqlConnection> connection;
    int foundVersion = 0; // the file's user version as found (0 for a new file)
};

// Creates the file's folder and the file when missing. Looks before writing anything: a file of
// a newer schema (or with a negative version) is refused and stays exactly as it is. Pages are
// not checked here: a damaged file is found by the first statement that reads a damaged page
// (see isDatabaseDamage and DatabaseWorker). `what` names
// the database in the error texts ("the database"). Throws DatabaseError.
VersionedFile openVersionedFile(const QString &path, int knownVersion, const QString &what);

// The failure says that the file's pages do not hold together (SQLITE_CORRUPT and its kinds). A
// file that is no database at all (SQLITE_NOTADB) is not taken for a damaged one: it is refused
// and left as it is.
bool isDatabaseDamage(const std::exception_ptr &error);

// Moves the damaged (closed) file with its log and index to "<path>.damaged-<time stamp>", so
// that nothing in it is overwritten, and logs it with the reason; returns the new name. Throws
// DatabaseError when the file cannot be moved.
QString setAsideDamaged(const QString &path, const QString &reason);
