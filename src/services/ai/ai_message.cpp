/*
 * Creates messages with an id of their own and converts them to and from database rows. The column
 * names here must match those AIDatabase selects.
 */
#include "services/ai/ai_message.h"

#include "models/epoch_time.h"

#include <QUuid>

AIMessage AIMessage::create(
    const QString &conversationId, const QString &role, const QString &content, const QDateTime &now)
{
    // Two calls with the same text give two ids and so two rows, while saving one message twice
    // replaces its row.
    return AIMessage{QUuid::createUuid().toString(QUuid::WithoutBraces), conversationId, role, content, now};
}

RowMap AIMessage::toMap() const
{
    return RowMap{
        {QStringLiteral("id"), textColumn(id)},
        {QStringLiteral("conversation_id"), textColumn(conversationId)},
        {QStringLiteral("role"), textColumn(role)},
        {QStringLiteral("content"), textColumn(content)},
        {QStringLiteral("timestamp"), toEpochMs(timestamp)},
    };
}

AIMessage AIMessage::fromMap(const RowMap &row)
{
    const RowFields f(row, "AIMessage row");
    // Fields are read by name, so the order of the selected columns does not matter.
    return AIMessage{
        .id = f.requiredText(u"id"),
        .conversationId = f.requiredText(u"conversation_id"),
        .role = f.requiredText(u"role"),
        .content = f.requiredText(u"content"),
        .timestamp = fromEpochMs(f.requiredInteger(u"timestamp")),
    };
}
