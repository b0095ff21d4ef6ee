#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariant>

// A list model of rows of values, one value per role (roles Qt::UserRole + 1 onwards, in the
// order of roleNames()). Each row has a key (its first value) by which setRows() tells an
// append, a prepend, a single removal or a change in place from any other change, so views keep
// their place and only the changed rows are redrawn.
class RowListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    using Row = QList<QVariant>;

    explicit RowListModel(QList<QByteArray> roleNames, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The value of a role (by name) in a row; invalid when out of range.
    Q_INVOKABLE QVariant get(int row, const QString &role) const;
    const QList<Row> &rows() const { return m_rows; }

signals:
    void countChanged();

protected:
    void setRows(QList<Row> rows);

private:
    void emitChanged(const QList<Row> &rows, qsizetype oldOffset, qsizetype newOffset, qsizetype count);

    QList<QByteArray> m_roleNames;
    QList<Row> m_rows;
};
