#pragma once

#include <QStringList>

// The tables the server keeps, for each back end. Versions are numbered alike: SQLite keeps its
// version in PRAGMA user_version, PostgreSQL in the table schema_version. A step added later
// gets the next number in both.
namespace ServerSchema {
constexpr int version = 3;

// The statements that bring a SQLite database of version `from` to the current one.
QStringList sqliteSteps(int from);
// The same for PostgreSQL: an empty database gets the current tables in one step.
QStringList postgresSteps(int from);
} // namespace ServerSchema
