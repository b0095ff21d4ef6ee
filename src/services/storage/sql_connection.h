#pragma once

#include "models/row_map.h"
#include "sqlite/sqlite_connection.h"

#include <QString>
#include <QVariant>

// One open connection to a client database file (oskel_sqlite). It belongs to the thread that
// made it and is used there only (a DatabaseWorker). Every statement runs through query()
// (Sqlite::Connection), prepared once and kept; exec, select and scalar are that run for a
// statement whose "?" placeholders take the arguments in order, bound and read as Qt's SQLite
// driver binds and reads them. Every failure throws DatabaseError with SQLite's text.
class SqlConnection : public Sqlite::Connection
{
public:
    // Opens the file, creating it (but not its folder) when missing. Reads and writes nothing.
    // A statement waits up to 5 s for another connection's lock.
    explicit SqlConnection(const QString &path);

    // Runs a statement; returns the number of rows it changed.
    int exec(const QString &sql, const QVariantList &args = {});
    // Runs a query and returns all its rows, columns named as the query names them, texts read
    // through SQLite's own translation to UTF-16 as Qt's driver read them (Query::text16).
    QList<RowMap> select(const QString &sql, const QVariantList &args = {});
    // The first column of the first row; a null QVariant when there is no row.
    QVariant scalar(const QString &sql, const QVariantList &args = {});
};

// The query's current row under the names it gives its columns (as Qt's SQLite driver names
// them: quotes dropped, and only what follows the last "."), values as Query::value reads them
// (texts decoded by Qt, as the message reader reads them).
RowMap rowMapOf(const Sqlite::Query &query);
