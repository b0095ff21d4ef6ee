#pragma once

#include "sql_backend.h"

#include <QByteArray>

#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

// The server's tables in a PostgreSQL database shared by any number of server instances: one
// libpq connection, used synchronously on the event-loop thread. Every text is prepared once
// per connection (its "?" numbered "$1, $2, ...") and run with its values as text; the schema
// version is the row of schema_version, migrated under an advisory lock so that instances
// starting at once on an empty database do not both lay the tables.
class PostgresBackend final : public SqlBackend
{
public:
    PostgresBackend();
    ~PostgresBackend() override;

    // A "postgresql://" URI or a libpq "key=value" text.
    bool open(const QString &where, QString *error) override;
    bool run(const SqlText &sql, SqlValues values, const SqlVisit &visit, qint64 *changes) override;
    bool run(const QString &sql, SqlValues values, const SqlVisit &visit, qint64 *changes) override;
    bool transaction(Step step, QString *error) override;
    bool transactionLost() const override;

    // The text with each "?" outside quotes made "$1", "$2", ... in order.
    static QString numberedPlaceholders(const QString &sql);
    // Runs one statement without values on a connection of its own (tests make and drop their
    // schemas so); false with the server's text in *error.
    static bool execute(const QString &where, const QString &sql, QString *error);

private:
    // The prepared statement's name, preparing it on first use; empty when that failed.
    QByteArray prepared(QByteArray &name, const QString &sql);
    // Runs the statement cached under `name`. One that finds the connection dropped outside a
    // transaction runs once more on a new one.
    bool runCached(QByteArray &name, const QString &sql, SqlValues values, const SqlVisit &visit, qint64 *changes);
    // Resets a connection the server has dropped; prepared statements then go with it.
    bool connected();
    bool lostWhileIdle(bool wasIdle) const;
    // The failure's text, and lastFailure() set from its SQLSTATE.
    QString failed(const pg_result *result);
    bool exec(const char *sql, QString *error);
    bool migrate(QString *error);

    pg_conn *m_conn = nullptr;
    // SqlText::slot() to its statement's name, and other texts to theirs; a name is emptied
    // (never removed) when the connection is made anew.
    std::vector<QByteArray> m_bySlot;
    std::unordered_map<QString, QByteArray> m_byText;
    int m_prepared = 0;
};
