/*
 * Runs a statement from its text and an argument list, and turns result rows into name/value maps.
 * A call takes a Query from the base connection, binds through addAll() and steps it; the Query's
 * destructor then resets the kept statement for its next run. Column names are worked out once per
 * result, and the value reader is passed in as a function, so both ways of decoding text share one
 * row builder.
 */
#include "services/storage/sql_connection.h"

#include "services/storage/database_error.h"

namespace {

// Called in the base-class initializer, so an empty path throws before SQLite sees it: SQLite
// takes an empty name for a temporary database that vanishes on close.
const QString &checkedPath(const QString &path)
{
    if (path.isEmpty())
        throw DatabaseError(QStringLiteral("no database path (documents directory unknown)"));
    return path;
}

QStringList columnNames(const Sqlite::Query &query)
{
    QStringList names;
    const int columns = query.columnCount();
    names.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        QString name = query.columnName(i).remove(u'"');
        const qsizetype dot = name.lastIndexOf(u'.');
        // "messages"."id" becomes id; a name without a dot stays whole.
        names.append(dot < 0 ? name : name.mid(dot + 1));
    }
    return names;
}

// A value as Qt's SQLite driver read it: a text through SQLite's own translation to UTF-16.
QVariant driverValue(const Sqlite::Query &query, int column)
{
    return query.kind(column) == Sqlite::Query::Kind::Text ? QVariant(query.text16(column))
                                                           : query.value(column);
}

RowMap rowMapOf(const Sqlite::Query &query, const QStringList &names,
    QVariant (*valueOf)(const Sqlite::Query &, int))
{
    RowMap row;
    row.reserve(int(names.size()));
    for (int i = 0; i < names.size(); ++i)
        row.append(names.at(i), valueOf(query, i));
    return row;
}

QVariant plainValue(const Sqlite::Query &query, int column)
{
    return query.value(column);
}

} // namespace

SqlConnection::SqlConnection(const QString &path)
    : Sqlite::Connection(checkedPath(path))
{
    setBusyTimeout(5000); // what Qt's SQLite driver waited
}

int SqlConnection::exec(const QString &sql, const QVariantList &args)
{
    Sqlite::Query query = this->query(sql);
    return query.addAll(args).run();
}

QList<RowMap> SqlConnection::select(const QString &sql, const QVariantList &args)
{
    Sqlite::Query query = this->query(sql);
    query.addAll(args);
    QList<RowMap> rows;
    const QStringList names = columnNames(query);
    while (query.step())
        rows.append(rowMapOf(query, names, &driverValue));
    return rows;
}

QVariant SqlConnection::scalar(const QString &sql, const QVariantList &args)
{
    Sqlite::Query query = this->query(sql);
    // The value is copied out while the query still stands on its row, before its destructor
    // resets the statement.
    return query.addAll(args).step() ? driverValue(query, 0) : QVariant();
}

RowMap rowMapOf(const Sqlite::Query &query)
{
    return rowMapOf(query, columnNames(query), &plainValue);
}
