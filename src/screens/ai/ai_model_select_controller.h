#pragma once

#include "services/ai/ai_database.h"
#include "services/ai/ai_model.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class AIRowModel;
class RowListModel;

// The AI selection screen: one card per service in table order, with the number of stored
// conversations of each, counted when the screen opens and again after each return from a
// conversation list.
class AIModelSelectController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AIHub")
    Q_MOC_INCLUDE("screens/row_list_model.h")
    // Roles: serviceId, name, emoji, color, modelText (the model identifier), count.
    Q_PROPERTY(RowListModel *services READ services CONSTANT)
    Q_PROPERTY(bool counted READ counted NOTIFY countedChanged)

public:
    AIModelSelectController(QList<AIModel> models, AIDatabase db, QObject *parent = nullptr);

    RowListModel *services() const;
    bool counted() const { return m_counted; }
    // The number shown in a service's badge (0: no badge).
    int count(const QString &serviceId) const;

    // Counts every service's conversations; the cards change once all are counted. A count
    // started earlier and still running is dropped.
    Q_INVOKABLE void reload();

signals:
    void countedChanged();

private:
    void show(const QList<int> &counts);

    const QList<AIModel> m_models;
    AIDatabase m_db;
    AIRowModel *m_rows;
    bool m_counted = false;
    int m_generation = 0;
};
