#pragma once

#include "models/row_map.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>
#include <unordered_map>

class QSqlQuery;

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

private:
    QSqlQuery &run(const QString &sql, const QVariantList &args);

    QString m_path;
    QString m_name;
    QSqlDatabase m_db;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
};
