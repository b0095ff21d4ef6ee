#pragma once
// Reads what a program left in its SQLite file, for tests that look at a database from outside
// (after a crash, while the server runs): the first column of every row a query returns.

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

namespace clitest {

// readOnly: the file belongs to a running program (never write into its journal).
inline QStringList storedColumn(const QString &file, const QString &sql, bool readOnly = true)
{
    const QString name = QUuid::createUuid().toString();
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(sql);
            while (query.next())
                values.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

// The client's chat database in a profile, and the server's in its data directory.
inline QString chatDatabase(const QString &profile)
{
    return QDir(profile).filePath(QStringLiteral("documents/oskel.db"));
}
inline QString serverDatabase(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("oskel-server.db"));
}

} // namespace clitest
