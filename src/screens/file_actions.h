#pragma once

#include "models/chat_message.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class ChatService;

// What the file and picture action sheets of a conversation do with a received attachment:
// save it into a chosen folder without replacing what is there, or write it to the profile's
// temporary folder and open it with the system's application for it. Every step reports to the
// user through notice(); the saved-file notice carries the action "打开".
class FileActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the conversation's controller")

public:
    // The message with that id in the conversation, when there is one.
    using Finder = std::function<std::optional<ChatMessage>(const QString &messageId)>;
    // Hands a local file to the system (QDesktopServices::openUrl unless replaced); false when
    // nothing could open it.
    using Opener = std::function<bool(const QUrl &file)>;

    FileActions(ChatService &chat, Finder find, QObject *parent = nullptr);

    // Where opened attachments are written: the profile's temporary folder.
    void setTempDir(const QString &dir) { m_tempDir = dir; }
    QString tempDir() const { return m_tempDir; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // "保存到文件夹" / "保存图片" after the folder dialog (a folder URL or path).
    Q_INVOKABLE void saveToFolder(const QString &messageId, const QString &folder);
    // "用其他应用打开".
    Q_INVOKABLE void openWithExternalApp(const QString &messageId);
    // The action "打开" of the saved-file notice.
    Q_INVOKABLE void openSaved(const QString &path);

    // The saved file's path; no value when nothing was saved (the notice says why).
    QCoro::Task<std::optional<QString>> saveToFolderTask(QString messageId, QString folder);
    // The opened file's path; no value when it was not downloaded, written or opened.
    QCoro::Task<std::optional<QString>> openWithExternalAppTask(QString messageId);

signals:
    // actionText, when not empty, is a button on the notice that calls openSaved(actionPath).
    void notice(const QString &text, int durationMs, const QString &actionText, const QString &actionPath);

private:
    struct Fetched
    {
        QString name; // the display name as one file-name component
        QByteArray bytes;
    };
    // "正在下载...", then the message's attachment; no value (and "下载失败") when there is none.
    QCoro::Task<std::optional<Fetched>> fetch(QString messageId);
    // The error text when the file could not be handed to the system.
    std::optional<QString> open(const QString &path);

    ChatService &m_chat;
    Finder m_find;
    Opener m_opener;
    QString m_tempDir;
};
