/*
 * Makes a conversation's title and converts the record to and from its database row, using the
 * same four column names in both directions.
 */
#include "services/ai/ai_conversation.h"

#include "models/epoch_time.h"

QString AIConversation::titleFor(const QString &firstMessage)
{
    if (firstMessage.size() <= kTitleLength)
        return firstMessage;
    // Index 19 is the last unit kept. If it holds a high surrogate, its partner sits at index 20
    // and would be lost, so the cut moves to 19 and the title becomes 19 units plus "...".
    qsizetype cut = kTitleLength;
    if (firstMessage.at(cut - 1).isHighSurrogate())
        --cut;
    return firstMessage.left(cut) + QStringLiteral("...");
}

RowMap AIConversation::toMap() const
{
    return RowMap{
        {QStringLiteral("id"), textColumn(id)},
        {QStringLiteral("model_id"), textColumn(modelId)},
        {QStringLiteral("title"), textColumn(title)},
        {QStringLiteral("created_at"), toEpochMs(createdAt)},
    };
}

AIConversation AIConversation::fromMap(const RowMap &row)
{
    const RowFields f(row, "AIConversation row");
    return AIConversation{
        .id = f.requiredText(u"id"),
        .modelId = f.requiredText(u"model_id"),
        .title = f.requiredText(u"title"),
        .createdAt = fromEpochMs(f.requiredInteger(u"created_at")),
    };
}
