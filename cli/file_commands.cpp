// send-file, send-voice, download
#include "cli_session.h"
#include "commands.h"
#include "message_result.h"

#include "platform/media/audio_file_info.h"
#include "services/chat/attachment_message.h"
#include "services/auth_service.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"
#include "services/chat/saved_file.h"

#include <QDir>
#include <QFileInfo>

namespace Commands {

namespace {

using Json = nlohmann::ordered_json;

// The JSON result of a download: the absolute path written and the number of bytes.
Json savedObject(const QString &path, qint64 size)
{
    Json object;
    object["path"] = path.toStdString();
    object["size"] = size;
    return object;
}

// Where a download goes: the given path, or the attachment's own name inside a given folder.
QString targetPath(const QString &outPath, const ChatMessage &message)
{
    // A path that does not exist yet is not a folder, so it is taken as the file to create. With
    // "out/a.bin" and no such folder entry, the result is that path made absolute from the current
    // directory.
    if (!QFileInfo(outPath).isDir())
        return QFileInfo(outPath).absoluteFilePath();
    // The name comes with the message, so it passes through safeFileName() before it is joined to
    // the folder. QDir::absoluteFilePath() returns an absolute name unchanged, which would ignore
    // the chosen folder.
    const QString name = AttachmentMessage::safeFileName(AttachmentMessage::displayName(message));
    return QDir(outPath).absoluteFilePath(name);
}

// Opens the conversation as the screen does (the key exchange decides whether the upload is
// encrypted), uploads the file and sends its message.
QCoro::Task<CommandResult> sendAttachment(CommandContext &context, QString id, QString path,
                                          AttachmentMessage::Kind kind, qint64 seconds)
{
    ChatService &chat = context.session.chat();
    const bool group = ChatActions::isGroup(chat, id);
    // A single command always opens the conversation. In the shell this is skipped when the
    // conversation is already the active one, so a row of sends opens it once.
    if (!context.inShell || chat.activeChatId() != id)
        co_await ChatActions::openConversation(chat, id, group);
    // No message in the outcome means the send failed, and the outcome's error text becomes the
    // result.
    const AttachmentMessage::Outcome outcome = co_await AttachmentMessage::send(chat, path, kind, id, group, seconds);
    if (!outcome.message)
        co_return CommandResult::failed(outcome.error);
    co_return co_await MessageResult::sent(context, *outcome.message);
}

} // namespace

// Picks the kind of attachment from the options and, without any, from the file itself. For
// "a.png" the kind is Picture if isPicture() accepts it; with --file the same path goes as File.
// Contradictory options end with a usage error before the conversation is opened or anything is
// uploaded.
QCoro::Task<CommandResult> sendFile(CommandContext &context, ParsedCommand command)
{
    const bool voice = command.has(QStringLiteral("--voice"));
    // A picture (by its MIME type) goes as a picture message unless --file says otherwise.
    const bool image = command.has(QStringLiteral("--image"))
                       || (!voice && !command.has(QStringLiteral("--file")) && AttachmentMessage::isPicture(command.args.value(1)));
    // Detection by content type is skipped when --voice is given, so both flags are true only if
    // --image was written out as well.
    if (voice && image)
        co_return CommandResult::usage(QStringLiteral("--image and --voice exclude each other"));
    if (command.has(QStringLiteral("--file")) && (voice || command.has(QStringLiteral("--image"))))
        co_return CommandResult::usage(QStringLiteral("--file excludes --image and --voice"));
    // The checks above leave at most one of the two flags set, so the order of the tests does not
    // matter.
    const auto kind = voice ? AttachmentMessage::Kind::Voice
                            : image ? AttachmentMessage::Kind::Picture : AttachmentMessage::Kind::File;
    // The value of --voice is the length in seconds; the other kinds pass 0.
    const qint64 seconds = voice ? command.option(QStringLiteral("--voice")).toLongLong() : 0;

    co_return co_await sendAttachment(context, command.args.at(0), command.args.at(1), kind, seconds);
}

// Takes the length from the audio file instead of an option. A file that cannot be read as audio
// fails here, before the conversation is opened.
QCoro::Task<CommandResult> sendVoice(CommandContext &context, ParsedCommand command)
{
    const QString path = command.args.at(1);
    QString error;
    const std::optional<AudioFileInfo> audio = AudioFileInfo::read(path, &error);
    if (!audio)
        co_return CommandResult::failed(QStringLiteral("无法读取语音文件: ") + error);
    co_return co_await sendAttachment(context, command.args.at(0), path, AttachmentMessage::Kind::Voice,
                                      audio->seconds());
}

QCoro::Task<CommandResult> download(CommandContext &context, ParsedCommand command)
{
    ChatService &chat = context.session.chat();
    const std::optional<ChatMessage> message =
        co_await ChatActions::findMessage(chat, command.args.at(0), command.args.at(1));
    if (!message)
        co_return CommandResult::failed(QStringLiteral("消息不存在"));
    // A message without an attachment has no URL, and the dereferences of fileUrl further down
    // rely on this check.
    if (!message->file->fileUrl)
        co_return CommandResult::failed(QStringLiteral("该消息没有附件"));
    const std::optional<QByteArray> bytes = co_await ChatActions::downloadAttachment(chat, *message);
    if (!bytes)
        co_return CommandResult::failed(QStringLiteral("下载失败"));
    // Bytes that could not be decrypted are not handed out as if they were the file.
    const QString peer = message->isMine() ? message->to : message->from;
    // The peer is the other side of the message: the recipient of an own one, the sender of a
    // received one. A URL ending in ".enc" marks encrypted content, which needs a session key with
    // that peer. The check stands before the write, so a refusal leaves no file behind.
    if (message->file->fileUrl->endsWith(QLatin1String(".enc")) && !context.session.auth().e2e().hasSessionKey(peer))
        co_return CommandResult::failed(QStringLiteral("无法解密文件: 没有与对方的会话密钥"));

    const QString path = targetPath(command.args.at(2), *message);
    // write() returns an error text on failure and nothing on success.
    if (const std::optional<QString> error = SavedFile::write(path, *bytes))
        co_return CommandResult::failed(QStringLiteral("保存失败: ") + *error);
    co_return CommandResult::ok(savedObject(path, bytes->size()),
                                {QStringLiteral("已保存到: %1 (%2 字节)").arg(path).arg(bytes->size())});
}

} // namespace Commands
