#pragma once

#include "models/row_map.h"

#include <QDateTime>
#include <QString>

// One conversation with one AI service. Its row form is keyed by the columns of "conversations".
struct AIConversation
{
    static constexpr qsizetype kTitleLength = 20; // UTF-16 code units

    QString id;          // a random UUID (version 4)
    QString modelId;     // the id of the AIModel it is held with
    QString title;       // made from the first user message (titleFor)
    QDateTime createdAt; // local time; stored as whole milliseconds since the Unix epoch

    // The title made from the first (trimmed) user message: the text itself when it has at most
    // 20 UTF-16 code units, otherwise its first 20 followed by "...". A surrogate pair is never
    // cut in half: when the 20th unit would be the first half of one, the title keeps 19.
    static QString titleFor(const QString &firstMessage);

    RowMap toMap() const;
    // Every column must be present with a value of its kind (text; an integer for the time);
    // otherwise throws RecordError.
    static AIConversation fromMap(const RowMap &row);

    friend bool operator==(const AIConversation &, const AIConversation &) = default;
};
