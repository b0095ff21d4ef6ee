#pragma once

#include "models/epoch_time.h"
#include "models/message_enums.h"
#include "models/row_map.h"

#include <QDateTime>
#include <QSharedData>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

// The database columns of a message, in table order. The row form (ChatMessage::toMap and
// forEachColumn), the insert and the readers of "messages" all follow this one list.
enum class MessageColumn {
    id,
    fromUser,
    toUser,
    groupId,
    content,
    msgType,
    timestamp,
    status,
    fileName,
    fileSize,
    fileUrl,
    mimeType,
    audioDuration,
};
inline constexpr std::array<QStringView, 13> messageColumnNames{u"id", u"from_user", u"to_user",
    u"group_id", u"content", u"msg_type", u"timestamp", u"status", u"file_name", u"file_size",
    u"file_url", u"mime_type", u"audio_duration"};
constexpr QStringView messageColumnName(MessageColumn column)
{
    return messageColumnNames[std::size_t(column)];
}

// The fields of a message that carries a file: an image, a voice message, any attachment.
struct MessageFile
{
    std::optional<QString> fileName;
    std::optional<qint64> fileSize; // bytes
    std::optional<QString> fileUrl; // server path beginning with "/"
    std::optional<QString> mimeType;
    std::optional<qint64> audioDuration; // whole seconds of a voice message

    bool operator==(const MessageFile &) const = default;
};

// A message's file fields, held apart from it and shared by its copies (copied when one of them
// is changed): a conversation holds thousands of messages in one array, and most are texts, which
// hold nothing here. Read through -> or *; all fields read as absent when none are held.
class FileFields
{
public:
    FileFields() = default;
    // Holds nothing when every field is absent. Implicit, so that a message is made with
    // `.file = MessageFile{…}`.
    FileFields(MessageFile fields);
    const MessageFile &operator*() const { return m_d ? m_d->fields : kNone; }
    const MessageFile *operator->() const { return &**this; }
    // The message's own fields, to change one.
    MessageFile &edit();

private:
    struct Data : QSharedData
    {
        MessageFile fields;
    };
    static const MessageFile kNone;
    QSharedDataPointer<Data> m_d;
};

// One message of a one-to-one or group conversation.
//
// Create one by naming its fields (C++20 designated initializers, in declaration order):
//
//     ChatMessage m{.id = ChatMessage::newId(), .from = me, .to = peer,
//                   .content = text, .type = MessageType::text, .status = MessageStatus::sent};
//
// groupId defaults to absent and timestamp to the current local time; the remaining fields
// should be named, the optional ones default to absent.
struct ChatMessage
{
    QString id;                     // UUID v4 text for new messages (newId)
    QString from;                   // sender's user id; empty when no user id is bound
    QString to;                     // receiver's user id, or the group id for a group message
    std::optional<QString> groupId; // the group for a group message
    QString content;                // the text as shown, or an attachment's caption
    MessageType type = MessageType::text;
    QDateTime timestamp = QDateTime::currentDateTime(); // local time
    MessageStatus status = MessageStatus::sent;
    FileFields file; // fileName, fileSize, fileUrl, mimeType, audioDuration

    // The sender is the signed-in user (sessionUserId()).
    bool isMine() const;
    // An image message, or any message whose MIME type begins with "image/".
    bool isImage() const;

    // The wire form: an object with the 13 keys "id", "from", "to", "group_id", "content",
    // "msg_type", "timestamp", "status", "file_name", "file_size", "file_url", "mime_type",
    // "audio_duration" in this order, always present, absent values as null; the enums by
    // name, the timestamp as integer milliseconds since the epoch.
    nlohmann::ordered_json toJson() const;

    // The database row form: the same 13 values in the same order under the column names
    // "id", "from_user", "to_user", "group_id", "content", "msg_type", "timestamp", "status",
    // "file_name", "file_size", "file_url", "mime_type", "audio_duration". Absent values are
    // null QVariants; id, from, to and content are never null (an unset text becomes "").
    RowMap toMap() const;
    // The same values without a map, for writing rows: sink(column, value) for each column in
    // table order, value being a QString (id, from_user, to_user, content: a null text stands
    // for ""), the MessageType or MessageStatus (stored by name), a qint64 (timestamp), or a
    // std::optional of QString or qint64 (absent for NULL).
    template<typename Sink>
    void forEachColumn(Sink &&sink) const;

    // Reads a row back. id, from_user, to_user and timestamp must be present; a NULL content
    // reads as ""; an unknown msg_type name reads as text and an unknown status as sent.
    // Throws RecordError for a missing required column or a value of the wrong kind.
    static ChatMessage fromMap(const RowMap &row);

    // A new random (version 4) UUID: 36 lower-case characters without braces.
    static QString newId();
};

// Conversations hold thousands of messages in one QList: it may move them with realloc, as every
// member is a Qt value type, an optional of one or plain data, none of which points into itself.
Q_DECLARE_TYPEINFO(ChatMessage, Q_RELOCATABLE_TYPE);

template<typename Sink>
void ChatMessage::forEachColumn(Sink &&sink) const
{
    sink(MessageColumn::id, id);
    sink(MessageColumn::fromUser, from);
    sink(MessageColumn::toUser, to);
    sink(MessageColumn::groupId, groupId);
    sink(MessageColumn::content, content);
    sink(MessageColumn::msgType, type);
    sink(MessageColumn::timestamp, toEpochMs(timestamp));
    sink(MessageColumn::status, status);
    sink(MessageColumn::fileName, file->fileName);
    sink(MessageColumn::fileSize, file->fileSize);
    sink(MessageColumn::fileUrl, file->fileUrl);
    sink(MessageColumn::mimeType, file->mimeType);
    sink(MessageColumn::audioDuration, file->audioDuration);
}
