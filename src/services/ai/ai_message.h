#pragma once

#include "models/row_map.h"

#include <QDateTime>
#include <QString>

// One message of an AI conversation: what the user typed ("user") or a service's reply
// ("assistant"). Its row form is keyed by the columns of "ai_messages".
struct AIMessage
{
    QString id;             // a random UUID (version 4)
    QString conversationId; // the id of its AIConversation
    QString role;           // "user" or "assistant"
    QString content;
    QDateTime timestamp;    // local time; stored as whole milliseconds since the Unix epoch

    // A new message with a fresh id.
    static AIMessage create(const QString &conversationId, const QString &role, const QString &content,
        const QDateTime &now);

    RowMap toMap() const;
    // Every column must be present with a value of its kind (text; an integer for the time);
    // otherwise throws RecordError.
    static AIMessage fromMap(const RowMap &row);

    friend bool operator==(const AIMessage &, const AIMessage &) = default;
};
