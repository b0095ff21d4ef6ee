#pragma once

#include "models/chat_message.h"
#include "services/chat/message_exchange.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class ChatService;

// Pictures, files and voice messages as the chat screen sends them: the size limit, the upload
// (encrypted for the peer when a session key is held), and the message whose attachment fields
// point to the stored file.
namespace AttachmentMessage {

enum class Kind { Picture, File, Voice };

// The largest attachment accepted: 50 MB.
inline constexpr qint64 kMaxBytes = 52'428'800;
// "文件过大 (最大50MB)"
QString tooLargeText();
// "文件上传失败"
QString uploadFailedText();

// True when the file is a picture by its MIME type (from its name, and its content where the
// name says nothing).
bool isPicture(const QString &filePath);

// The name a file is uploaded under: its own name, or "voice_message.m4a" for a voice message.
QString uploadName(Kind kind, const QString &pickedName);

// The message for an upload result (ChatService::uploadFile): content "📷 图片", "📎 " and the
// picked name, or "🎤 语音消息"; file name, size, address and MIME type from the result
// ("audio/mp4" and the seconds for a voice message). Addressed to chatId, as a group message
// when isGroup. Throws RecordError when the result holds a field of the wrong kind.
OutgoingMessage forUpload(Kind kind, const nlohmann::ordered_json &upload, const QString &pickedName,
                          const QString &chatId, bool isGroup, qint64 audioSeconds = 0);

// The name a received file is shown and saved under: its file name ("file" when it has none)
// without a trailing ".enc".
QString displayName(const ChatMessage &message);
// A name used as one component of a local path: everything up to the last "/" or backslash is
// dropped, and a name that is then empty, "." or ".." becomes "file".
QString safeFileName(const QString &name);

struct Outcome
{
    std::optional<ChatMessage> message; // the stored message, when it was sent
    QString error;                      // otherwise the text for the user
};

// The whole of "pick, upload, send": refuses a file over the limit, uploads it for the
// conversation (a group's files travel plain), and sends the message.
QCoro::Task<Outcome> send(ChatService &chat, QString filePath, Kind kind, QString chatId, bool isGroup,
                          qint64 audioSeconds = 0);

} // namespace AttachmentMessage
