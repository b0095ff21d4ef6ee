#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <optional>
#include <utility>

// One database row as (column, value) pairs in column order; an SQL NULL is a null QVariant.
// The order matters: the row form of a message lists its 13 columns in table order, and the
// insert statements are built from it.
class RowMap
{
public:
    using Entry = std::pair<QString, QVariant>;

    RowMap() = default;
    RowMap(std::initializer_list<Entry> entries)
        : m_entries(entries)
    {
    }

    void append(const QString &column, const QVariant &value) { m_entries.append({column, value}); }
    void reserve(qsizetype columns) { m_entries.reserve(columns); }

    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    QStringList columns() const;
    QVariantList values() const;

    bool contains(QStringView column) const;
    // The column's value; a null QVariant when the row has no such column.
    QVariant value(QStringView column) const;

private:
    QList<Entry> m_entries;
};

// Column values for a row being written. An unset QString would be bound as NULL (and break a
// NOT NULL column), so a text is always a text, "" at the least; an absent optional is NULL.
QVariant textColumn(const QString &text);
QVariant textColumn(const std::optional<QString> &text);
QVariant integerColumn(const std::optional<qint64> &value);

// Typed access to the columns of a row. A missing column and NULL both read as nullopt; a value
// of the wrong kind throws RecordError naming the record and the column. Texts must be strings
// (not blobs or numbers); integers must be integral (not floats or texts).
class RowFields
{
public:
    // `record` names the row in errors ("ChatMessage row") and must outlive the reader.
    RowFields(const RowMap &row, const char *record)
        : m_row(row)
        , m_record(record)
    {
    }

    std::optional<QString> text(QStringView column) const;
    std::optional<qint64> integer(QStringView column) const;
    // Like text and integer, but missing or NULL is an error too.
    QString requiredText(QStringView column) const;
    qint64 requiredInteger(QStringView column) const;

    [[noreturn]] void fail(QStringView column, const char *expected) const;

private:
    const RowMap &m_row;
    const char *m_record;
};
