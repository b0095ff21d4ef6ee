#pragma once

#include "models/row_map.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>

struct sqlite3_stmt;

// The current row of a statement stepped through SQLite's C API (SqlConnection::eachRow),
// read by position without a QVariant per value. Values read exactly as Qt's SQLite driver
// gives them, so a row reads the same through either path.
class SqlRow
{
public:
    enum class Kind { Integer, Float, Text, Blob, Null };

    explicit SqlRow(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }

    int count() const;
    // The stored kind of the value. Ask before reading the value: reading it as another kind
    // converts it and leaves the kind undefined.
    Kind kind(int column) const;
    qint64 integer(int column) const;
    // A text value. Valid UTF-8 is decoded by Qt; other bytes are left to SQLite's own
    // decoding, which is what QtSql shows for them (the two replace bad bytes differently).
    QString text(int column) const;
    // A text value's stored bytes, undecoded (text gives the same QString for the same bytes).
    // Valid until the statement moves to its next row.
    QByteArrayView utf8(int column) const;
    // The value as QtSql gives it: qlonglong, double, QString, QByteArray, or a null QVariant
    // of type QString for NULL.
    QVariant value(int column) const;
    // The whole row under the names the query gives its columns, as SqlConnection::select
    // gives it.
    RowMap toRowMap() const;

private:
    sqlite3_stmt *m_statement;
};
