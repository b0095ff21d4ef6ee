#pragma once

#include "models/row_map.h"
#include "services/storage/sql_row.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QSqlQuery;
class SqlBinder;
struct sqlite3;
struct sqlite3_stmt;

// A statement text that lives as long as the program (keep it in a static), numbered once: a
// connection finds its prepared copy by that number instead of hashing the text on every run.
class SqlStatementText
{
public:
    explicit SqlStatementText(QString sql);
    SqlStatementText(const SqlStatementText &) = delete;
    SqlStatementText &operator=(const SqlStatementText &) = delete;

    const QString &sql() const { return m_sql; }
    std::size_t slot() const { return m_slot; }

private:
    QString m_sql;
    std::size_t m_slot;
};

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
    // The same for a write run very often: bind(SqlBinder &) binds every parameter in order,
    // straight from the caller's values (no QVariant), and the statement is found by its number.
    template<typename Bind>
    void execDirect(const SqlStatementText &statement, Bind &&bind);

private:
    friend class SqlBinder;
    struct Finalize
    {
        void operator()(sqlite3_stmt *statement) const;
    };
    // A statement prepared for the C API, with the bytes its text parameters point into: they
    // live until the parameter is bound again, so SQLite never copies them.
    struct Direct
    {
        std::unique_ptr<sqlite3_stmt, Finalize> statement;
        int parameters = 0;
        std::vector<QByteArray> bytes;
    };

    QSqlQuery &run(const QString &sql, const QVariantList &args);
    Direct &prepared(const QString &sql);
    Direct &prepared(const SqlStatementText &statement);
    // Steps the bound statement to its end (onRow, when given, sees each row) and resets it.
    void step(Direct &direct, int bound, const std::function<void(const SqlRow &)> *onRow);
    [[noreturn]] void fail() const;
    [[noreturn]] static void countMismatch(int arguments, int parameters);

    QString m_path;
    QString m_name;
    QSqlDatabase m_db;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    sqlite3 *m_handle = nullptr; // the driver's own; valid while m_db is open
    std::unordered_map<QString, std::unique_ptr<Direct>> m_direct;
    std::vector<Direct *> m_bySlot; // SqlStatementText::slot() to its entry in m_direct
};

// Binds the parameters of one run of a cached statement, first to last, as Qt's SQLite driver
// binds the same values: texts are stored exactly as SQLite stores the UTF-16 text QtSql hands
// it. Throws DatabaseError on failure (more values than parameters included).
class SqlBinder
{
public:
    // A text, "" for a null QString (never NULL).
    void add(const QString &text);
    // NULL when absent, else the text as above.
    void add(const std::optional<QString> &text);
    void add(qint64 value);
    void add(std::optional<qint64> value);
    // As QtSql binds it: no value or a null text or byte array as NULL, byte arrays as blobs,
    // whole numbers as integers, doubles as reals, anything else as its text.
    void add(const QVariant &value);
    void addNull();
    // A text already in UTF-8 (valid), shared rather than copied.
    void addUtf8(const QByteArray &utf8);

    int count() const { return m_next - 1; }

private:
    friend class SqlConnection;
    SqlBinder(SqlConnection &connection, SqlConnection::Direct &direct)
        : m_connection(connection)
        , m_direct(direct)
    {
    }
    int next();
    void check(int status) const;
    void addText(QStringView text);
    // Binds the bytes (as a text or a blob) and keeps a shared copy while SQLite points at them.
    void addKept(const QByteArray &bytes, bool text);

    SqlConnection &m_connection;
    SqlConnection::Direct &m_direct;
    int m_next = 1;
};

template<typename Bind>
void SqlConnection::execDirect(const SqlStatementText &statement, Bind &&bind)
{
    Direct &direct = prepared(statement);
    SqlBinder binder(*this, direct);
    bind(binder);
    step(direct, binder.count(), nullptr);
}
