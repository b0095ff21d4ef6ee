/*
 * Downloads a message's attachment and either saves it in a chosen folder or opens it with another
 * application. Both tasks get the name and bytes from fetch(), which reports its own failures, and
 * then write the file. The user learns of progress and results through the notice signal, while
 * the tasks also return the path written, or nothing on failure.
 */
#include "screens/file_actions.h"

#include "services/auth_service.h"
#include "services/chat/attachment_message.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"
#include "services/chat/saved_file.h"
#include "screens/screen_texts.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>

namespace {

// Used for the failure notices; the progress and success notices pass shorter times of their own.
constexpr int kNoticeMs = 4000;

} // namespace

FileActions::FileActions(ChatService &chat, Finder find, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_find(std::move(find))
    , m_opener([](const QUrl &file) { return QDesktopServices::openUrl(file); })
    , m_tempDir(QDir::tempPath() + QStringLiteral("/oskel"))
{
}

void FileActions::saveToFolder(const QString &messageId, const QString &folder)
{
    // The task is not awaited: it runs on by itself and its outcome reaches the user as a notice.
    saveToFolderTask(messageId, folder);
}

void FileActions::openWithExternalApp(const QString &messageId)
{
    openWithExternalAppTask(messageId);
}

void FileActions::openSaved(const QString &path)
{
    if (const std::optional<QString> error = open(path))
        emit notice(QStringLiteral("无法打开文件: ") + *error, kNoticeMs, {}, {});
}

std::optional<QString> FileActions::open(const QString &path)
{
    if (m_opener(QUrl::fromLocalFile(path)))
        return std::nullopt;
    // The opener gives only true or false, so the error text is made here.
    return QStringLiteral("no application opened ") + path;
}

QCoro::Task<std::optional<FileActions::Fetched>> FileActions::fetch(QString messageId)
{
    // An unknown id is not rejected at once: nothing is downloaded, bytes stays empty and the
    // usual failure notice follows.
    const std::optional<ChatMessage> message = m_find(messageId);
    // The display name becomes a component of a path: "../x" must not leave the folder.
    const QString name = AttachmentMessage::safeFileName(message ? AttachmentMessage::displayName(*message) : QString());
    emit notice(QStringLiteral("正在下载..."), 1000, {}, {});
    QPointer<FileActions> self(this);
    std::optional<QByteArray> bytes;
    if (message)
        bytes = co_await ChatActions::downloadAttachment(m_chat, *message);
    if (!self)
        co_return std::nullopt;
    // The received bytes of a file that could not be decrypted are not handed out as the file.
    const QString peer = message ? (message->isMine() ? message->to : message->from) : QString();
    if (bytes && message->file->fileUrl->endsWith(QLatin1String(".enc"))
        && !(m_chat.auth() && m_chat.auth()->e2e().hasSessionKey(peer)))
        bytes.reset();
    if (!bytes) {
        emit notice(QStringLiteral("下载失败"), kNoticeMs, {}, {});
        co_return std::nullopt;
    }
    co_return Fetched{name, std::move(*bytes)};
}

QCoro::Task<std::optional<QString>> FileActions::saveToFolderTask(QString messageId, QString folder)
{
    QPointer<FileActions> self(this);
    const std::optional<Fetched> fetched = co_await fetch(messageId);
    // No notice here, because fetch() has already given one. The check of self is needed as well,
    // since this object may be gone after the wait.
    if (!self || !fetched)
        co_return std::nullopt;
    const QString target = SavedFile::freePath(ScreenTexts::pickedPath(folder), fetched->name);
    if (const std::optional<QString> error = SavedFile::write(target, fetched->bytes)) {
        emit notice(QStringLiteral("保存失败: ") + *error, kNoticeMs, {}, {});
        co_return std::nullopt;
    }
    // Passes a button label and the path along, so that the saved file can be opened from the
    // notice.
    emit notice(QStringLiteral("已保存到: ") + target, 3000, QStringLiteral("打开"), target);
    co_return target;
}

QCoro::Task<std::optional<QString>> FileActions::openWithExternalAppTask(QString messageId)
{
    QPointer<FileActions> self(this);
    const std::optional<Fetched> fetched = co_await fetch(messageId);
    if (!self || !fetched)
        co_return std::nullopt;
    // The path depends on the name alone, so opening an attachment of the same name again writes
    // to the same place.
    const QString path = m_tempDir + u'/' + fetched->name;
    // Each step below runs only while no error is set, so the notice names the first failure.
    // mkpath() also succeeds when the folder already exists.
    std::optional<QString> error;
    if (!QDir().mkpath(m_tempDir))
        error = QStringLiteral("cannot make the folder ") + m_tempDir;
    if (!error)
        error = SavedFile::write(path, fetched->bytes);
    if (!error)
        error = open(path);
    if (error) {
        emit notice(QStringLiteral("无法打开文件: ") + *error, kNoticeMs, {}, {});
        co_return std::nullopt;
    }
    co_return path;
}
