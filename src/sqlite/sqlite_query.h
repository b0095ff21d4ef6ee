#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Sqlite {

// A statement text that lives as long as the program (keep it in a static), numbered once: a
// connection finds its prepared copy by that number instead of hashing the text on every run.
class StatementText
{
public:
    explicit StatementText(QString sql);
    StatementText(const StatementText &) = delete;
    StatementText &operator=(const StatementText &) = delete;

    const QString &sql() const { return m_sql; }
    std::size_t slot() const { return m_slot; }

private:
    QString m_sql;
    std::size_t m_slot;
};

// One prepared statement, finalized with its owner. It is run through a Query, one at a time.
class Statement
{
public:
    // Prepares the first statement of sql; throws Error when it fails, when sql holds no
    // statement, or when text other than white space follows the first statement.
    Statement(sqlite3 *db, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *handle() const { return m_statement; }
    int parameterCount() const { return m_parameters; }

private:
    friend class Query;
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    int m_parameters = 0;
    // The bytes that bound texts and blobs point into: SQLite never copies them, and they live
    // until the parameter is bound again.
    std::vector<QByteArray> m_kept;
};

// One run of a statement: its parameters bound, its rows stepped through and read by position.
// The statement is reset when the query ends, however it ends. Every parameter is bound on every
// run: the number bound (the highest position bound) must be the statement's parameter count.
// Every failure throws Error with SQLite's text.
class Query
{
public:
    enum class Kind { Integer, Float, Text, Blob, Null };

    explicit Query(Statement &statement)
        : m_statement(&statement)
    {
    }
    ~Query();
    Query(Query &&other) noexcept;
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    Query &operator=(Query &&) = delete;

    // Binding at a position (from 1). A text is stored exactly as SQLite stores the same text
    // handed to it in UTF-16 (what Qt's SQLite driver binds): valid text as its UTF-8; a text
    // with a lone surrogate or a leading byte order mark through SQLite's own translation. A
    // null QString binds "" (never NULL).
    Query &bind(int index, QStringView text);
    Query &bind(int index, const QString &text) { return bind(index, QStringView(text)); }
    // NULL when absent.
    Query &bind(int index, const std::optional<QString> &text);
    Query &bind(int index, qint64 value);
    Query &bind(int index, int value) { return bind(index, qint64(value)); }
    Query &bind(int index, std::optional<qint64> value);
    Query &bind(int index, double value);
    // As Qt's SQLite driver binds it: no value or a null text or byte array as NULL, byte
    // arrays as blobs, whole numbers as integers, doubles as reals, anything else as its text.
    Query &bind(int index, const QVariant &value);
    Query &bindNull(int index);
    Query &bindBlob(int index, const QByteArray &bytes);
    // A text already in UTF-8 (valid), shared rather than copied.
    Query &bindUtf8(int index, const QByteArray &utf8);

    // Binds the next position after the highest bound so far; throws Error when the statement
    // has no more parameters.
    template<typename Value>
    Query &add(const Value &value)
    {
        return bind(next(), value);
    }
    Query &addNull() { return bindNull(next()); }
    Query &addUtf8(const QByteArray &utf8) { return bindUtf8(next(), utf8); }
    // Binds the values to positions 1, 2, ... as bind(int, QVariant) does.
    Query &addAll(const QVariantList &values);
    int bound() const { return m_bound; }

    // Steps to the next row: true when there is one to read, false at the end.
    bool step();
    // Steps to the end; returns the number of rows the statement changed.
    int run();

    int columnCount() const;
    // The column's name as the query names it.
    QString columnName(int column) const;
    // The stored kind of the value. Ask before reading the value: reading it as another kind
    // converts it and leaves the kind undefined.
    Kind kind(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    // A text value. Valid UTF-8 is decoded by Qt; other bytes are left to SQLite's own
    // decoding, which is what Qt's SQLite driver shows for them.
    QString text(int column) const;
    // A text value as SQLite itself translates it to UTF-16 (what Qt's SQLite driver read): it
    // differs from text() in that the noncharacters U+FFFE and U+FFFF read as U+FFFD.
    QString text16(int column) const;
    // A text value's stored bytes, undecoded (text gives the same QString for the same bytes).
    // Valid until the query moves to its next row.
    QByteArrayView utf8(int column) const;
    QByteArray blob(int column) const;
    // The value as Qt's SQLite driver gives it: qlonglong, double, QString, QByteArray, or a
    // null QVariant of type QString for NULL.
    QVariant value(int column) const;

private:
    int next();
    int at(int index);
    void check(int status) const;
    void bindKept(int index, const QByteArray &bytes, bool text);
    [[noreturn]] void fail() const;

    Statement *m_statement;
    int m_bound = 0;
    bool m_started = false;
};

} // namespace Sqlite
