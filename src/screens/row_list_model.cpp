/*
 * Serves rows of values to views and works out the smallest model signal that explains a new list.
 * setRows() compares the key columns of the old and new lists, picks one of the known shapes of
 * change, and leaves emitChanged() to refresh the rows that both lists share. Anything else
 * becomes a model reset, which costs views their position. Subclasses pass complete lists and need
 * not describe what changed.
 */
#include "screens/row_list_model.h"

namespace {

// An empty row yields an invalid QVariant as its key.
QList<QVariant> keysOf(const QList<RowListModel::Row> &rows)
{
    QList<QVariant> keys;
    keys.reserve(rows.size());
    for (const auto &row : rows)
        keys.append(row.value(0));
    return keys;
}

// The caller must keep both ranges within bounds; n = 0 counts as equal.
bool sameKeys(const QList<QVariant> &a, qsizetype aFrom, const QList<QVariant> &b, qsizetype bFrom, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (a.at(aFrom + i) != b.at(bFrom + i))
            return false;
    return true;
}

} // namespace

RowListModel::RowListModel(QList<QByteArray> roleNames, QObject *parent)
    : QAbstractListModel(parent)
    , m_roleNames(std::move(roleNames))
{
}

// The list is flat, so a valid parent has no children.
int RowListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Roles start at Qt::UserRole + 1, so that role is column 0; built-in roles such as
    // Qt::DisplayRole come out negative and return nothing.
    const int column = role - (Qt::UserRole + 1);
    const Row &row = m_rows.at(index.row());
    if (column < 0 || column >= row.size())
        return {};
    return row.at(column);
}

QHash<int, QByteArray> RowListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roleNames.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roleNames.at(i));
    return names;
}

QVariant RowListModel::get(int row, const QString &role) const
{
    const int column = int(m_roleNames.indexOf(role.toUtf8()));
    if (row < 0 || row >= m_rows.size() || column < 0)
        return {};
    return m_rows.at(row).value(column);
}

// Copies over the rows that differ and signals them one by one. The offsets let the same row sit
// at different places in the two lists, and no rows may be added or removed here.
void RowListModel::emitChanged(const QList<Row> &rows, qsizetype oldOffset, qsizetype newOffset, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        if (m_rows.at(oldOffset + i) != rows.at(newOffset + i)) {
            m_rows[oldOffset + i] = rows.at(newOffset + i);
            const QModelIndex at = index(int(oldOffset + i));
            emit dataChanged(at, at);
        }
    }
}

void RowListModel::setRows(QList<Row> rows)
{
    const QList<QVariant> oldKeys = keysOf(m_rows);
    const QList<QVariant> newKeys = keysOf(rows);
    const qsizetype oldSize = oldKeys.size();
    const qsizetype newSize = newKeys.size();

    if (oldKeys == newKeys) {
        emitChanged(rows, 0, 0, newSize);
        return;
    }
    // Tested before the prepend case, so filling an empty list counts as an append.
    if (newSize > oldSize && sameKeys(oldKeys, 0, newKeys, 0, oldSize)) { // appended
        emitChanged(rows, 0, 0, oldSize);
        beginInsertRows({}, int(oldSize), int(newSize - 1));
        m_rows.append(rows.mid(oldSize));
        endInsertRows();
        emit countChanged();
        return;
    }
    if (newSize > oldSize && sameKeys(oldKeys, 0, newKeys, newSize - oldSize, oldSize)) { // prepended
        const qsizetype added = newSize - oldSize;
        beginInsertRows({}, 0, int(added - 1));
        m_rows = rows.mid(0, added) + m_rows;
        endInsertRows();
        // The old rows have moved down by added, so both offsets now match; refreshing them before
        // the insertion would have needed an old offset of 0.
        emitChanged(rows, added, added, oldSize);
        emit countChanged();
        return;
    }
    // With old keys A, B, C and new keys A, C, the scan stops at 1 and the remaining C matches, so
    // row 1 is removed. If the last row went, the tail is empty and matches trivially.
    if (newSize + 1 == oldSize) { // one removed
        qsizetype at = 0;
        while (at < newSize && oldKeys.at(at) == newKeys.at(at))
            ++at;
        if (sameKeys(oldKeys, at + 1, newKeys, at, newSize - at)) {
            beginRemoveRows({}, int(at), int(at));
            m_rows.removeAt(at);
            endRemoveRows();
            emitChanged(rows, 0, 0, newSize);
            emit countChanged();
            return;
        }
    }
    // Reordered keys, a key replaced in place and several removals at once all end here.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (oldSize != newSize)
        emit countChanged();
}
