#pragma once

#include "sql_backend.h"

#include <memory>

namespace Sqlite {
class Connection;
}

// The server's SQLite file: one connection on the event-loop thread, WAL journal, schema
// version in PRAGMA user_version. Statements are prepared once and kept.
class SqliteBackend final : public SqlBackend
{
public:
    SqliteBackend();
    ~SqliteBackend() override;

    bool open(const QString &path, QString *error) override;
    bool run(const SqlText &sql, SqlValues values, const SqlVisit &visit, qint64 *changes) override;
    bool run(const QString &sql, SqlValues values, const SqlVisit &visit, qint64 *changes) override;
    bool transaction(Step step, QString *error) override;

private:
    template<typename Text>
    bool runText(const Text &sql, SqlValues values, const SqlVisit &visit, qint64 *changes);
    bool execScript(const QStringList &statements, QString *error);
    bool migrate(QString *error);

    std::unique_ptr<Sqlite::Connection> m_connection;
};
