#pragma once

#include "models/row_map.h"
#include "services/sql_row.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <unordered_map>

class QSqlQuery;
struct sqlite3;

// One open SQLite connection (Qt's QSQLITE driver). It belongs to the thread that made it and
// is used there only (a DatabaseWorker). Statements are prepared once and kept; "?" placeholders
// are bound in order. Every failure throws DatabaseError with SQLite's text.
class SqlConnection
{
public:
    // Opens the file, creating it (but not its folder) when missing. Reads and writes nothing.
    explicit SqlConnection(const QString &path);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    QString path() const { return m_path; }

    // Runs a statement; returns the number of rows it changed.
    int exec(const QString &sql, const QVariantList &args = {});
    // Runs a query and returns all its rows, columns named as the query names them.
    QList<RowMap> select(const QString &sql, const QVariantList &args = {});
    // The first column of the first row; a null QVariant when there is no row.
    QVariant scalar(const QString &sql, const QVariantList &args = {});
    // Runs a query through SQLite's C API on this connection's own handle and hands each row
    // to onRow, for reads of many rows: no QVariant or column name per value. Arguments are
    // bound as QtSql binds them. An exception from onRow ends the query and passes on.
    void eachRow(const QString &sql, const QVariantList &args,
        const std::function<void(const SqlRow &)> &onRow);
    // Runs a write that is repeated many times through SQLite's C API on a cached statement
    // (no QtSql query each time); arguments are bound as for eachRow.
    void execDirect(const QString &sql, const QVariantList &args);

private:
    struct Finalize
    {
        void operator()(sqlite3_stmt *statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

    QSqlQuery &run(const QString &sql, const QVariantList &args);
    sqlite3_stmt *prepared(const QString &sql);
    [[noreturn]] void fail() const;

    QString m_path;
    QString m_name;
    QSqlDatabase m_db;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    sqlite3 *m_handle = nullptr; // the driver's own; valid while m_db is open
    std::unordered_map<QString, Statement> m_direct;
};
