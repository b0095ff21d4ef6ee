#pragma once

#include "sqlite/sqlite_query.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <initializer_list>
#include <string_view>
#include <variant>

// A value bound to a statement's position.
class SqlValue
{
public:
    SqlValue(qint64 number) : m_value(number) {}
    SqlValue(int number) : m_value(qint64(number)) {}
    // A null text binds NULL, as Qt's SQLite driver bound it; any other text its UTF-8.
    SqlValue(const QString &text) : m_value(text.isNull() ? Variant() : Variant(QStringView(text))) {}
    // A text already in UTF-8, bound as the bytes it is. It must outlive the run.
    SqlValue(std::string_view utf8) : m_value(utf8) {}
    // NULL.
    SqlValue(std::nullptr_t) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    const qint64 *number() const { return std::get_if<qint64>(&m_value); }
    const QStringView *text() const { return std::get_if<QStringView>(&m_value); }
    const std::string_view *utf8() const { return std::get_if<std::string_view>(&m_value); }

private:
    using Variant = std::variant<std::monostate, QStringView, std::string_view, qint64>;
    Variant m_value;
};
using SqlValues = std::initializer_list<SqlValue>;

// A row while it is read: its columns by position. A NULL reads as 0 or as a null text.
class SqlRow
{
public:
    virtual int columnCount() const = 0;
    virtual bool isNull(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    // The column's bytes as stored; valid while the row is.
    virtual QByteArrayView utf8(int column) const = 0;
    QString text(int column) const { return isNull(column) ? QString() : QString::fromUtf8(utf8(column)); }

protected:
    ~SqlRow() = default;
};
// Sees each row in turn; false stops the walk. It may run other statements, not this one.
using SqlVisit = std::function<bool(const SqlRow &)>;

// A statement text that lives as long as the program (keep it in a static), numbered once so
// that a back end finds its prepared copy by number. One text where the dialects agree, or one
// for each. Positions are written "?"; PostgreSQL's "$1, $2, ..." are made from them.
class SqlText
{
public:
    explicit SqlText(const QString &both) : SqlText(both, both) {}
    SqlText(const QString &sqlite, const QString &postgres);
    SqlText(const SqlText &) = delete;
    SqlText &operator=(const SqlText &) = delete;

    const Sqlite::StatementText &sqlite() const { return m_sqlite; }
    const QString &postgres() const { return m_postgres; }
    std::size_t slot() const { return m_slot; }

private:
    Sqlite::StatementText m_sqlite;
    QString m_postgres;
    std::size_t m_slot;
};

// Why the last statement or transaction step failed.
enum class SqlFailure {
    None,
    Full, // the disk, the file's size limit or the database server's space (SQLITE_FULL, SQLSTATE 53100)
    Other,
};

// One database connection of the server: the statements run, the transaction steps, the schema.
class SqlBackend
{
public:
    virtual ~SqlBackend() = default;

    // Opens and brings the schema to the current version (refusing a newer one).
    virtual bool open(const QString &where, QString *error) = 0;
    // Runs the statement with the values bound to positions 1, 2, ...; visit sees the rows.
    // False (logged "[DB] ...") when it failed; changes, when given, the rows it changed.
    virtual bool run(const SqlText &sql, SqlValues values, const SqlVisit &visit, qint64 *changes) = 0;
    // The same for a text prepared once and found by its text.
    virtual bool run(const QString &sql, SqlValues values, const SqlVisit &visit, qint64 *changes) = 0;
    enum class Step { Begin, Commit, Rollback };
    // False (the database's text in *error) when it failed, a COMMIT that undid the
    // transaction included.
    virtual bool transaction(Step step, QString *error) = 0;

    // The open transaction is already undone: PostgreSQL aborts one at any failure inside it
    // (SQLite undoes only the failed statement).
    virtual bool transactionLost() const { return false; }

    SqlFailure lastFailure() const { return m_lastFailure; }
    void setLastFailure(SqlFailure failure) { m_lastFailure = failure; }

private:
    SqlFailure m_lastFailure = SqlFailure::None;
};
