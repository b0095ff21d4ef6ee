#include "models/chat_message.h"

#include "models/epoch_time.h"
#include "models/session_user.h"

#include <QUuid>

namespace {

using Json = nlohmann::ordered_json;

Json jsonText(const QString &text)
{
    return text.toStdString();
}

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

} // namespace

bool ChatMessage::isMine() const
{
    return from == sessionUserId();
}

bool ChatMessage::isImage() const
{
    return type == MessageType::image
        || (mimeType && mimeType->startsWith(QLatin1String("image/")));
}

Json ChatMessage::toJson() const
{
    Json out = Json::object();
    out["id"] = jsonText(id);
    out["from"] = jsonText(from);
    out["to"] = jsonText(to);
    out["group_id"] = jsonOptional(groupId);
    out["content"] = jsonText(content);
    out["msg_type"] = jsonText(messageTypeName(type));
    out["timestamp"] = toEpochMs(timestamp);
    out["status"] = jsonText(messageStatusName(status));
    out["file_name"] = jsonOptional(fileName);
    out["file_size"] = jsonOptional(fileSize);
    out["file_url"] = jsonOptional(fileUrl);
    out["mime_type"] = jsonOptional(mimeType);
    out["audio_duration"] = jsonOptional(audioDuration);
    return out;
}

RowMap ChatMessage::toMap() const
{
    return RowMap{
        {QStringLiteral("id"), textColumn(id)},
        {QStringLiteral("from_user"), textColumn(from)},
        {QStringLiteral("to_user"), textColumn(to)},
        {QStringLiteral("group_id"), textColumn(groupId)},
        {QStringLiteral("content"), textColumn(content)},
        {QStringLiteral("msg_type"), messageTypeName(type)},
        {QStringLiteral("timestamp"), toEpochMs(timestamp)},
        {QStringLiteral("status"), messageStatusName(status)},
        {QStringLiteral("file_name"), textColumn(fileName)},
        {QStringLiteral("file_size"), integerColumn(fileSize)},
        {QStringLiteral("file_url"), textColumn(fileUrl)},
        {QStringLiteral("mime_type"), textColumn(mimeType)},
        {QStringLiteral("audio_duration"), integerColumn(audioDuration)},
    };
}

ChatMessage ChatMessage::fromMap(const RowMap &row)
{
    const RowFields f(row, "ChatMessage row");
    const auto typeName = f.text(u"msg_type");
    const auto statusName = f.text(u"status");
    return ChatMessage{
        .id = f.requiredText(u"id"),
        .from = f.requiredText(u"from_user"),
        .to = f.requiredText(u"to_user"),
        .groupId = f.text(u"group_id"),
        .content = f.text(u"content").value_or(QStringLiteral("")),
        .type = messageTypeFromName(typeName.value_or(QString())).value_or(MessageType::text),
        .timestamp = fromEpochMs(f.requiredInteger(u"timestamp")),
        .status
        = messageStatusFromName(statusName.value_or(QString())).value_or(MessageStatus::sent),
        .fileName = f.text(u"file_name"),
        .fileSize = f.integer(u"file_size"),
        .fileUrl = f.text(u"file_url"),
        .mimeType = f.text(u"mime_type"),
        .audioDuration = f.integer(u"audio_duration"),
    };
}

QString ChatMessage::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
