/*
 * Turns a picked file or a voice recording into a sent chat message. The path runs through send:
 * it checks the file on disk, has ChatService upload it, builds the message from the server's
 * answer with forUpload, and posts it. Problems found on the way come back as an Outcome holding a
 * text for the user instead of a message. The name helpers work on received attachments and on
 * names meant for the local disk, apart from that path.
 */
#include "services/chat/attachment_message.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "models/json_fields.h"
#include "services/chat/chat_service.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

namespace AttachmentMessage {

namespace {
const QString kVoiceName = QStringLiteral("voice_message.m4a");

// Built outside the coroutine below (g++ 12 mishandles braced initialisers inside coroutines).
Outcome failure(const QString &text)
{
    Outcome outcome;
    outcome.error = text;
    return outcome;
}

Outcome success(const ChatMessage &message)
{
    Outcome outcome;
    outcome.message = message;
    return outcome;
}
} // namespace

QString tooLargeText()
{
    return QStringLiteral("文件过大 (最大50MB)");
}

QString uploadFailedText()
{
    return QStringLiteral("文件上传失败");
}

QString displayName(const ChatMessage &message)
{
    QString name = message.file->fileName.value_or(QStringLiteral("file"));
    // Uploads sealed for a peer are stored with this suffix added, so "report.pdf.enc" is shown as
    // "report.pdf".
    if (name.endsWith(QLatin1String(".enc")))
        name.chop(4);
    return name;
}

QString safeFileName(const QString &name)
{
    // lastIndexOf gives -1 when a separator is missing, so a bare name has cut -1 and is kept
    // whole from index 0. For "a/b\c.txt" the positions are 1 and 3, cut is 3 and "c.txt" remains;
    // "docs/" leaves an empty name.
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QStringLiteral("file");
    return last;
}

bool isPicture(const QString &filePath)
{
    return QMimeDatabase().mimeTypeForFile(filePath).name().startsWith(QLatin1String("image/"));
}

QString uploadName(Kind kind, const QString &pickedName)
{
    return kind == Kind::Voice ? kVoiceName : pickedName;
}

OutgoingMessage forUpload(Kind kind, const nlohmann::ordered_json &upload, const QString &pickedName,
                          const QString &chatId, bool isGroup, qint64 audioSeconds)
{
    const JsonFields fields(upload, "upload result");
    OutgoingMessage message;
    // A group message carries the group id twice, as receiver and as groupId; a direct message
    // leaves groupId unset.
    message.to = chatId;
    if (isGroup)
        message.groupId = chatId;
    message.file.fileSize = fields.integer("size");
    message.file.fileUrl = fields.text("url");
    switch (kind) {
    case Kind::Picture:
        message.type = MessageType::image;
        message.content = QStringLiteral("📷 图片");
        break;
    case Kind::File:
        message.type = MessageType::file;
        message.content = QStringLiteral("📎 ") + pickedName;
        break;
    case Kind::Voice:
        message.type = MessageType::voice;
        message.content = QStringLiteral("🎤 语音消息");
        message.file.fileName = fields.text("original_name").value_or(kVoiceName);
        message.file.mimeType = QStringLiteral("audio/mp4");
        message.file.audioDuration = audioSeconds;
        return message;
    }
    // The first name present wins: "original_name", then "filename", then the picked name.
    // AttachmentTransfer fills "original_name" with the name before any ".enc" was added.
    message.file.fileName = fields.text("original_name").value_or(fields.text("filename").value_or(pickedName));
    message.file.mimeType = fields.text("type");
    return message;
}

QCoro::Task<Outcome> send(ChatService &chat, QString filePath, Kind kind, QString chatId, bool isGroup,
                          qint64 audioSeconds)
{
    const QFileInfo info(filePath);
    if (!info.isFile() || !info.isReadable())
        co_return failure(QStringLiteral("无法读取文件: ") + filePath);
    // A file of exactly 52428800 bytes still passes; one byte more is refused before anything is
    // read or sent.
    if (info.size() > kMaxBytes)
        co_return failure(tooLargeText());

    // The service can be destroyed while the upload is awaited, so after that point it is reached
    // only through this pointer, not through the reference.
    QPointer<ChatService> service(&chat);
    const std::optional<nlohmann::ordered_json> upload =
        co_await chat.uploadFile(filePath, uploadName(kind, info.fileName()), chatId);
    if (!service || !upload || !upload->contains("url"))
        co_return failure(uploadFailedText());

    OutgoingMessage message;
    try {
        message = forUpload(kind, *upload, info.fileName(), chatId, isGroup, audioSeconds);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Upload] Error: ") + errorText(e));
        co_return failure(uploadFailedText());
    }
    // This call stands outside the try block, so an exception from posting, such as a refused
    // message, reaches whoever awaits send.
    const ChatMessage sent = co_await service->postMessage(std::move(message));
    co_return success(sent);
}

} // namespace AttachmentMessage
