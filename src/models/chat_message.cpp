/*
 * Converts a message between its in-memory form, the JSON sent over the wire and the database row,
 * and implements the shared storage of its file fields. Writing a row goes through forEachColumn,
 * where each value's type picks the columnValue overload that turns it into a QVariant; reading
 * goes through RowFields, which throws on bad values before a message exists. The JSON form is
 * listed by hand, separately from the column list, so a new field has to be added to both.
 */
#include "models/chat_message.h"

#include "models/session_user.h"
#include "protocol/relay_payloads_chat.h"

#include <QUuid>

namespace {

using Json = nlohmann::ordered_json;

Json jsonText(const QString &text)
{
    return text.toStdString();
}

// An absent optional becomes JSON null, so its key stays in the object. The branch is settled at
// compile time: a QString goes through jsonText, while a qint64 is stored as a JSON number.
template<typename T>
Json jsonOptional(const std::optional<T> &value)
{
    if (!value)
        return nullptr;
    if constexpr (std::is_same_v<T, QString>)
        return jsonText(*value);
    else
        return *value;
}

// A column's value as the row form holds it.
QVariant columnValue(const QString &text)
{
    return textColumn(text);
}
QVariant columnValue(const std::optional<QString> &text)
{
    return textColumn(text);
}
QVariant columnValue(qint64 value)
{
    return value;
}
QVariant columnValue(const std::optional<qint64> &value)
{
    return integerColumn(value);
}
QVariant columnValue(MessageType type)
{
    return messageTypeName(type);
}
QVariant columnValue(MessageStatus status)
{
    return messageStatusName(status);
}

} // namespace

const MessageFile FileFields::kNone;

FileFields::FileFields(MessageFile fields)
{
    // With every field absent nothing is allocated, so a plain text message costs one null pointer
    // here, and reads fall back to kNone.
    if (fields != kNone)
        edit() = std::move(fields);
}

MessageFile &FileFields::edit()
{
    if (!m_d)
        m_d = new Data;
    // Call this only to write: the non-const access detaches, so even a plain read through it
    // would copy fields shared with another message.
    return m_d->fields; // a copy of its own when shared (QSharedDataPointer detaches)
}

bool ChatMessage::isMine() const
{
    return from == sessionUserId();
}

bool ChatMessage::isImage() const
{
    // The type alone is not enough: a message of type file with the MIME type "image/png" counts
    // as an image too.
    return type == MessageType::image
        || (file->mimeType && file->mimeType->startsWith(QLatin1String("image/")));
}

Json ChatMessage::toJson() const
{
    using Keys = protocol::MessageKeys; // a message is sent as it is written here
    // An ordered_json object keeps insertion order, so the sequence of these assignments is the
    // key order on the wire.
    Json out = Json::object();
    out[Keys::kId] = jsonText(id);
    out[Keys::kFrom] = jsonText(from);
    out[Keys::kTo] = jsonText(to);
    out[Keys::kGroupId] = jsonOptional(groupId);
    out[Keys::kContent] = jsonText(content);
    out[Keys::kMsgType] = jsonText(messageTypeName(type));
    out[Keys::kTimestamp] = toEpochMs(timestamp);
    out[Keys::kStatus] = jsonText(messageStatusName(status));
    out[Keys::kFileName] = jsonOptional(file->fileName);
    out[Keys::kFileSize] = jsonOptional(file->fileSize);
    out[Keys::kFileUrl] = jsonOptional(file->fileUrl);
    out[Keys::kMimeType] = jsonOptional(file->mimeType);
    out[Keys::kAudioDuration] = jsonOptional(file->audioDuration);
    return out;
}

RowMap ChatMessage::toMap() const
{
    RowMap row;
    row.reserve(qsizetype(messageColumnNames.size()));
    forEachColumn([&row](MessageColumn column, const auto &value) {
        const QStringView name = messageColumnName(column);
        // fromRawData wraps the name without copying it. That is sound only because the column
        // names are string literals, which live as long as the program.
        row.append(QString::fromRawData(reinterpret_cast<const QChar *>(name.utf16()), name.size()),
            columnValue(value));
    });
    return row;
}

ChatMessage ChatMessage::fromMap(const RowMap &row)
{
    const RowFields f(row, "ChatMessage row");
    const auto name = messageColumnName;
    // These two are read ahead of the initializer, so a msg_type of the wrong kind is reported
    // before a missing id. A NULL falls back like an unknown name.
    const auto typeName = f.text(name(MessageColumn::msgType));
    const auto statusName = f.text(name(MessageColumn::status));
    return ChatMessage{
        .id = f.requiredText(name(MessageColumn::id)),
        .from = f.requiredText(name(MessageColumn::fromUser)),
        .to = f.requiredText(name(MessageColumn::toUser)),
        .groupId = f.text(name(MessageColumn::groupId)),
        .content = f.text(name(MessageColumn::content)).value_or(QStringLiteral("")),
        .type = messageTypeFromName(typeName.value_or(QString())).value_or(MessageType::text),
        .timestamp = fromEpochMs(f.requiredInteger(name(MessageColumn::timestamp))),
        .status
        = messageStatusFromName(statusName.value_or(QString())).value_or(MessageStatus::sent),
        .file = MessageFile{
            .fileName = f.text(name(MessageColumn::fileName)),
            .fileSize = f.integer(name(MessageColumn::fileSize)),
            .fileUrl = f.text(name(MessageColumn::fileUrl)),
            .mimeType = f.text(name(MessageColumn::mimeType)),
            .audioDuration = f.integer(name(MessageColumn::audioDuration)),
        },
    };
}

QString ChatMessage::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
