#pragma once

#include "models/chat_group.h"
#include "models/chat_user.h"
#include "screens/attachment_controller.h"
#include "screens/encrypted_image.h"
#include "screens/file_actions.h"
#include "screens/message_list_model.h"
#include "screens/voice_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AuthService;
class ChatService;
class DraftStore;
class EncryptedImageLoader;

// The conversation screen's logic for one contact or one group: the header (name, avatar,
// presence or typing), the message bubbles, sending, typing notices, the read receipt and key
// exchange on open, copy and delete, and scroll-back.
class ChatController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString chatId READ chatId CONSTANT)
    Q_PROPERTY(QString chatName READ chatName CONSTANT)
    Q_PROPERTY(bool isGroup READ isGroup CONSTANT)
    Q_PROPERTY(QString initial READ initial CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusTyping READ statusTyping NOTIFY changed)
    Q_PROPERTY(bool onlineDot READ onlineDot NOTIFY changed)
    Q_PROPERTY(bool typing READ typing NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)
    Q_PROPERTY(QString draft READ draft NOTIFY changed)
    Q_PROPERTY(MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(FileActions *files READ files CONSTANT)
    Q_PROPERTY(VoiceController *voice READ voice CONSTANT)
    Q_PROPERTY(AttachmentController *attachments READ attachments CONSTANT)

public:
    // Exactly one of contact and group is given.
    ChatController(ChatService &chat, AuthService &auth, std::optional<ChatUser> contact,
                   std::optional<ChatGroup> group, QObject *parent = nullptr);

    QString chatId() const;
    QString chatName() const;
    bool isGroup() const { return m_group.has_value(); }
    QString initial() const;
    QString avatarUrl() const;
    QString statusText() const;
    bool statusTyping() const;
    bool onlineDot() const;
    bool typing() const;
    bool empty() const;
    bool loadingOlder() const { return m_loadingOlder; }
    MessageListModel *messages() { return &m_messages; }
    // Recording and playing voice messages; null until given (before the screen reads it).
    VoiceController *voice() const { return m_voice; }
    // Takes the voice controller (it becomes a child; its notices become this screen's).
    void setVoice(VoiceController *voice);
    // Photos, pictures, files, paste and drop, their uploads, the picture preview.
    AttachmentController *attachments() { return m_attachments; }
    // Where the unsent text of this conversation is kept (none: it is not kept).
    void setDrafts(DraftStore *drafts) { m_drafts = drafts; }
    // The unsent text kept for this conversation; the field is filled with it on open.
    QString draft() const;

    // After the first frame: the read receipt, then (contacts only) the key exchange.
    Q_INVOKABLE void opened();
    // Every change of the input text (it is kept as the draft; the field being filled with the
    // kept draft is no typing).
    Q_INVOKABLE void textChanged(const QString &text);
    // Sends the trimmed text; false (nothing sent) when it is empty or too long to send (then
    // with the notice "消息过长，无法发送"). The caller clears the input and scrolls to the
    // bottom when true.
    Q_INVOKABLE bool send(const QString &text);
    // The message's content to the clipboard ("已复制").
    Q_INVOKABLE void copyMessage(const QString &messageId);
    // A folder dialog cannot be made: logged, and the notice.
    Q_INVOKABLE void pickerUnavailable(const QString &reason);
    // Saving and opening the attachments of this conversation's messages.
    FileActions *files() { return &m_files; }
    // Local deletion after the confirmation.
    Q_INVOKABLE void deleteMessage(const QString &messageId);
    // Scroll-back: loads the stored messages before the oldest one shown.
    Q_INVOKABLE void loadOlder();
    // Opens the conversation at a stored message (a search result): older pages are loaded until
    // it is among the messages shown, then messageShown gives its row; false when it is not found.
    Q_INVOKABLE void showMessage(const QString &messageId) { showMessageTask(messageId); }
    QCoro::Task<bool> showMessageTask(QString messageId);
    // The picture of an encrypted image message, fetched and decrypted for one bubble.
    Q_INVOKABLE EncryptedImageLoader *createImageLoader(const QString &messageId, QObject *owner);

    QCoro::Task<> loadOlderTask();

signals:
    void changed();
    void loadingOlderChanged();
    void notice(const QString &text, int durationMs);
    void messageShown(int row);

private:
    void refresh();
    bool contactOnline() const;
    std::optional<ChatMessage> findMessage(const QString &id) const;

    ChatService &m_chat;
    AuthService &m_auth;
    std::optional<ChatUser> m_contact;
    std::optional<ChatGroup> m_group;
    MessageListModel m_messages;
    FileActions m_files;
    AttachmentController *m_attachments = nullptr;
    bool m_loadingOlder = false;
    bool m_sendRefused = false; // set while send() runs when the service refused the text
    bool m_noOlder = false;
    VoiceController *m_voice = nullptr;
    DraftStore *m_drafts = nullptr;
};
