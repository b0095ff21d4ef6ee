#pragma once

#include <QString>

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
// a newer schema (or with a negative version) is refused and stays exactly as it is. `what` names
// the database in the error texts ("the database"). Throws DatabaseError.
VersionedFile openVersionedFile(const QString &path, int knownVersion, const QString &what);
