#pragma once

#include "services/storage/database_error.h"

#include <QString>
#include <QStringList>

#include <memory>

class SqlConnection;

// The layout of the AI database "ai_chat.db" and how a file is opened.
namespace AISchema {

constexpr int version = 1;
inline constexpr auto fileName = "ai_chat.db";

// The statements run on a new file, in this order (and nothing else: no indexes).
QStringList creationStatements();

// The database could not be opened at all (no folder, unreadable file, unknown version).
class OpenError : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// Opens the file at path, creating its folder and the file when missing; a new file gets the
// tables and user version 1 in one transaction, a file of version 1 is used as it is. A file of
// a newer version is refused and left untouched. Throws OpenError.
std::unique_ptr<SqlConnection> open(const QString &path);

} // namespace AISchema
