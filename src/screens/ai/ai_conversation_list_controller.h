#pragma once

#include "services/ai/ai_database.h"
#include "services/ai/ai_model.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AIRowModel;
class RowListModel;

// The stored conversations with one service, newest first: loaded when the screen opens and
// after each return from a conversation; a delete removes one at once, without asking.
class AIConversationListController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AIHub")
    Q_MOC_INCLUDE("screens/row_list_model.h")
    Q_PROPERTY(QVariantMap service READ service CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // Roles: conversationId, title, date ("2026/3/5").
    Q_PROPERTY(RowListModel *conversations READ conversations CONSTANT)
    // Loaded, and there is none: "没有历史对话".
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    AIConversationListController(AIModel model, AIDatabase db, QObject *parent = nullptr);

    QVariantMap service() const;
    QString title() const;
    RowListModel *conversations() const;
    bool empty() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void remove(const QString &conversationId);

signals:
    void changed();
    // A database failure, as the user reads it.
    void notice(const QString &text);

private:
    QCoro::Task<> load(QCoro::Task<> before);

    const AIModel m_model;
    AIDatabase m_db;
    AIRowModel *m_rows;
    bool m_loaded = false;
    int m_generation = 0;
};
