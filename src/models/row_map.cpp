/*
 * Implements the ordered row and its typed reader. RowMap searches its pairs from the front;
 * RowFields takes a value from it, treats null as absent and checks the stored type before
 * converting. The required readers build on the optional ones, and every refusal ends in fail,
 * which throws.
 */
#include "models/row_map.h"

#include "models/record_error.h"

#include <limits>

QStringList RowMap::columns() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const auto &[column, value] : m_entries)
        out.append(column);
    return out;
}

QVariantList RowMap::values() const
{
    QVariantList out;
    out.reserve(m_entries.size());
    for (const auto &[column, value] : m_entries)
        out.append(value);
    return out;
}

bool RowMap::contains(QStringView column) const
{
    for (const auto &entry : m_entries) {
        if (entry.first == column)
            return true;
    }
    return false;
}

QVariant RowMap::value(QStringView column) const
{
    // A linear search, in which the first of two equal names wins, since append does not look for
    // duplicates.
    for (const auto &entry : m_entries) {
        if (entry.first == column)
            return entry.second;
    }
    return {};
}

QVariant textColumn(const QString &text)
{
    // QStringLiteral("") is empty but not null, which keeps the value from being bound as NULL.
    return text.isNull() ? QStringLiteral("") : text;
}

QVariant textColumn(const std::optional<QString> &text)
{
    return text ? textColumn(*text) : QVariant();
}

QVariant integerColumn(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant();
}

std::optional<QString> RowFields::text(QStringView column) const
{
    const QVariant v = m_row.value(column);
    if (v.isNull())
        return std::nullopt;
    // The type is compared because toString would also convert numbers and byte arrays without
    // complaint.
    if (v.typeId() != QMetaType::QString)
        fail(column, "a text");
    return v.toString();
}

std::optional<qint64> RowFields::integer(QStringView column) const
{
    const QVariant v = m_row.value(column);
    if (v.isNull())
        return std::nullopt;
    // Only these integer types pass; a bool, a double or a numeric text falls to the default and
    // is refused.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // An unsigned value above 9223372036854775807 would turn negative in qint64, so it leaves
        // the switch and reaches fail.
        if (v.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(v.toULongLong());
        break;
    default:
        break;
    }
    fail(column, "an integer");
}

QString RowFields::requiredText(QStringView column) const
{
    if (auto value = text(column))
        return *value;
    fail(column, "a text");
}

qint64 RowFields::requiredInteger(QStringView column) const
{
    if (auto value = integer(column))
        return *value;
    fail(column, "an integer");
}

void RowFields::fail(QStringView column, const char *expected) const
{
    const QVariant v = m_row.value(column);
    QString got;
    // value returns a null QVariant for a missing column as well, so contains is asked first to
    // tell the two apart.
    if (!m_row.contains(column))
        got = QStringLiteral("no such column");
    else if (v.isNull())
        got = QStringLiteral("NULL");
    else
        got = QString::fromLatin1(v.typeName()) + QLatin1Char(' ') + v.toString().left(40);
    throw RecordError(std::string(m_record) + ": column \"" + column.toString().toStdString()
        + "\" must be " + expected + ", got " + got.toStdString());
}
