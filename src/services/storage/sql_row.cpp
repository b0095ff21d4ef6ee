/*
 * Reads column values from a statement's current row and converts them to Qt types. It borrows the
 * statement and neither steps nor finalizes it, so a row is readable only until its owner moves
 * on. value() picks the reader by the stored kind, and toRowMap() builds the whole row from it.
 */
#include "services/storage/sql_row.h"

#include <sqlite3.h>

int SqlRow::count() const
{
    return sqlite3_column_count(m_statement);
}

SqlRow::Kind SqlRow::kind(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return Kind::Integer;
    case SQLITE_FLOAT:
        return Kind::Float;
    case SQLITE_BLOB:
        return Kind::Blob;
    case SQLITE_NULL:
        return Kind::Null;
    default:
        return Kind::Text;
    }
}

qint64 SqlRow::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QByteArrayView SqlRow::utf8(int column) const
{
    // The text call comes first because it may convert the value; the byte count after it then
    // measures the UTF-8 form. NULL gives an empty view.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(bytes ? bytes : "", sqlite3_column_bytes(m_statement, column));
}

QString SqlRow::text(int column) const
{
    const QByteArrayView utf8 = this->utf8(column);
    if (utf8.isValidUtf8())
        return QString::fromUtf8(utf8);
    // This call may convert the value in place and so end the life of the view above, which is not
    // used again.
    const auto *units = static_cast<const QChar *>(sqlite3_column_text16(m_statement, column));
    return QString(units, sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
}

QVariant SqlRow::value(int column) const
{
    switch (kind(column)) {
    case Kind::Integer:
        return qlonglong(integer(column));
    case Kind::Float:
        return sqlite3_column_double(m_statement, column);
    case Kind::Blob: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
        return QByteArray(bytes, sqlite3_column_bytes(m_statement, column));
    }
    case Kind::Null:
        // NULL keeps the type QString, so callers see a typed but null value.
        return QVariant(QMetaType::fromType<QString>());
    case Kind::Text:
        break;
    }
    return text(column);
}

RowMap SqlRow::toRowMap() const
{
    RowMap row;
    const int columns = count();
    row.reserve(columns);
    for (int i = 0; i < columns; ++i)
        row.append(QString::fromUtf8(sqlite3_column_name(m_statement, i)), value(i));
    return row;
}
