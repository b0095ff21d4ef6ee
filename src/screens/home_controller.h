#pragma once

#include "screens/contact_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AuthService;
class ChatService;
class DraftStore;

// The home screen's logic: the own identity and connection state, the contact and group lists,
// adding contacts, creating and leaving groups, removing contacts, the avatar upload, logout,
// and reconnecting when the window gains focus or the application resumes.
class HomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString userId READ userId NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(ContactListModel *contacts READ contacts CONSTANT)
    Q_PROPERTY(GroupListModel *groups READ groups CONSTANT)

public:
    static constexpr int kAvatarMaxWidth = 512;
    static constexpr int kAvatarQuality = 85;
    // The notice shown once when the chat database proved damaged and a new one was started.
    static constexpr const char kSetAsideNotice[] = "聊天记录文件已损坏，已另存备份并新建";

    // tempDir receives the scaled avatar picture before its upload.
    HomeController(AuthService &auth, ChatService &chat, QString tempDir, QObject *parent = nullptr);

    QString displayName() const;
    QString userId() const;
    bool connected() const;
    QString connectionText() const;
    QString avatarUrl() const;
    int tab() const { return m_tab; }
    void setTab(int tab);
    ContactListModel *contacts() { return &m_contacts; }
    GroupListModel *groups() { return &m_groups; }
    // The unsent texts the tiles show in place of the last message.
    void setDrafts(DraftStore *drafts);

    // The identity card: copies the own id to the clipboard.
    Q_INVOKABLE void copyUserId();
    // The add-contact dialog's "添加": false when the trimmed text is empty (nothing happens).
    Q_INVOKABLE bool addContact(const QString &text);
    // The create-group dialog's "创建": false (the dialog stays) when the trimmed name is empty or
    // no member is selected; otherwise the group is created and groupDialogDone follows.
    Q_INVOKABLE bool createGroup(const QString &name, const QStringList &memberIds);
    // Before opening a conversation and after it closes.
    Q_INVOKABLE void openConversation(const QString &id, bool isGroup);
    Q_INVOKABLE void conversationClosed();
    Q_INVOKABLE QString deleteTitle(bool isGroup) const;
    Q_INVOKABLE QString deleteBody(bool isGroup, const QString &name) const;
    // The delete confirmation's "确定".
    Q_INVOKABLE void confirmDelete(const QString &id, bool isGroup);
    Q_INVOKABLE void logout();
    // The picked picture (a local path or file URL); empty: nothing was picked.
    Q_INVOKABLE void uploadAvatar(const QString &picked);
    // The file picker could not be made (a module of the system dialogs is missing): logs the
    // reason and tells the user.
    Q_INVOKABLE void avatarPickerUnavailable(const QString &reason);
    Q_INVOKABLE void windowFocused();
    Q_INVOKABLE void applicationResumed();
    // After the first frame: the phone background service; the desktop has none, so nothing
    // starts here.
    Q_INVOKABLE void setupBackgroundService();

    QCoro::Task<> addContactTask(QString text);
    QCoro::Task<> createGroupTask(QString name, QStringList memberIds);
    QCoro::Task<> deleteTask(QString id, bool isGroup);
    QCoro::Task<> uploadAvatarTask(QString picked);

    // The picture scaled to at most kAvatarMaxWidth pixels wide, as JPEG of kAvatarQuality,
    // written into dir. Empty when the file is not a picture or cannot be written.
    static QString prepareAvatar(const QString &picked, const QString &dir);

signals:
    void changed();
    void tabChanged();
    // A floating message; kind "" (plain), "success" (green) or "error" (red).
    void notice(const QString &text, int durationMs, const QString &kind);
    // The add-contact dialog found a user and may close.
    void contactAdded();
    // The create-group dialog may close (created or failed).
    void groupDialogDone();

private:
    void refresh();
    void showSetAsideNotice();

    AuthService &m_auth;
    ChatService &m_chat;
    QString m_tempDir;
    int m_tab = 0;
    ContactListModel m_contacts;
    GroupListModel m_groups;
    DraftStore *m_drafts = nullptr;
};
