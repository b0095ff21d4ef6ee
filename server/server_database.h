#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>

// The server's SQLite file: one connection on the event-loop thread, WAL journal, schema
// version in PRAGMA user_version. Statements are prepared once and reused.
class ServerDatabase
{
public:
    ServerDatabase();
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    bool open(const QString &path, QString *error);
    void close();

    // Runs a cached prepared statement with positional values. On failure logs "[DB] ..." and
    // returns an inactive query (isActive() false).
    QSqlQuery &run(const QString &sql, std::initializer_list<QVariant> values = {});
    bool ok(const QString &sql, std::initializer_list<QVariant> values = {});

    bool begin();
    bool commit();
    void rollback();

    static constexpr int schemaVersion = 1;

private:
    bool migrate(QString *error);
    bool execScript(const QStringList &statements, QString *error);

    QString m_name;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
};

// Commits on success, rolls back when left without commit() (early return, failure).
class DbTransaction
{
public:
    explicit DbTransaction(ServerDatabase &db) : m_db(db), m_open(db.begin()) {}
    ~DbTransaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool commit()
    {
        const bool done = m_open && m_db.commit();
        m_open = false;
        return done;
    }

private:
    ServerDatabase &m_db;
    bool m_open;
};
