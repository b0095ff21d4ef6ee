#pragma once

#include "models/row_map.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <stdexcept>

// Statements run through Qt's SQLite driver, as the client's stores ran them before oskel_sqlite:
// the reference their binding and reading are held to. Each call opens the file on a connection
// of its own and closes it again.
namespace QtSqlReference {

// The rows of the statement as QtSql gives them (for a write: none).
inline QList<RowMap> run(const QString &path, const QString &sql, const QVariantList &args = {})
{
    const QString name = QStringLiteral("qtsql-reference");
    QList<RowMap> rows;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (!db.open() || !query.prepare(sql)) {
            failure = db.lastError().text() + query.lastError().text();
        } else {
            for (int i = 0; i < args.size(); ++i)
                query.bindValue(i, args.at(i));
            if (!query.exec())
                failure = query.lastError().text();
            const QSqlRecord record = query.record();
            while (failure.isEmpty() && query.next()) {
                RowMap row;
                for (int i = 0; i < record.count(); ++i)
                    row.append(record.fieldName(i), query.value(i));
                rows.append(row);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    return rows;
}

} // namespace QtSqlReference
