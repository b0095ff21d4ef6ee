#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class SqlConnection;

// The layout of the chat database "oskel.db" and how a file is brought to it.
namespace ChatSchema {

constexpr int version = 2;

// Statements run on a new file, in this order.
QStringList creationStatements();
// Indexes added after the creation (and on every opening, to files made before them): they let
// a page of a conversation be read by two bounded index walks.
QStringList pageIndexStatements();

// Opens the file at path (logging "[DB] Opening database at <path>"), creating its folder and
// the file when missing, and brings its schema to the current version in one transaction
// ("[DB] Tables created" after the creation of a new file). A file whose user version is newer
// than this program knows is refused with DatabaseError and left untouched.
std::unique_ptr<SqlConnection> open(const QString &path);

} // namespace ChatSchema
