#pragma once

#include "models/chat_group.h"
#include "models/chat_message.h"
#include "models/chat_user.h"
#include "services/chat/chat_context.h"
#include "services/net/http_client.h"
#include "services/lifetime.h"
#include "services/chat/message_exchange.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>

class AttachmentTransfer;
class QNetworkAccessManager;
class Clock;
class ContactBook;
class ConversationStore;
class DatabaseService;
class LocalDataLoad;
class PeerKeyLedger;
class RelayLink;
class TimerSource;

Q_DECLARE_METATYPE(nlohmann::ordered_json)

// The messaging side of the client: the one relay connection, contacts with presence, groups,
// conversations, message exchange with end-to-end encryption, attachments, and the hand-over of
// call and conference signalling. It follows the account session given to updateAuth: a
// session makes it load the stored data and connect; a logout disconnects and forgets.
class ChatService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)

public:
    using Json = nlohmann::ordered_json;

    // The chat database lives in documentsDir. Time and timers come from the given sources.
    ChatService(const QString &documentsDir, Clock &clock, TimerSource &timers, QObject *parent = nullptr);
    // With the system clock and Qt timers.
    explicit ChatService(const QString &documentsDir, QObject *parent = nullptr);
    ~ChatService() override;

    // ---- session and connection
    void updateAuth(AuthService *auth);
    void connect();
    void disconnect();
    // Disconnects and stops every notification for good.
    void dispose();
    bool isConnected() const;
    std::optional<QString> currentUserId() const;
    // The session's stored contacts, groups and conversations have been loaded. Contacts and
    // groups come first (contactsChanged, groupsChanged), the conversations' newest pages after
    // them; relay frames that arrive meanwhile are handled once everything is in.
    bool isLocalDataLoaded() const { return m_localDataLoaded; }
    AuthService *auth() const { return m_ctx->auth; }
    DatabaseService &database() const;
    // The chat database proved damaged during this run and was set aside (see DatabaseWorker):
    // the name it was kept under, until taken; empty when it did not happen.
    QString takeSetAsideDatabase() { return std::exchange(m_setAsideDatabase, QString()); }
    RelayLink &link() const;
    // The contacts' keys as last seen, their verified marks and key-change notices.
    PeerKeyLedger &peerKeys() const { return *m_peerKeys; }

    // ---- contacts and groups
    QList<ChatUser> contactList() const;
    QList<ChatGroup> groupList() const;
    const ChatUser *contact(const QString &id) const;
    const ChatGroup *group(const QString &id) const;
    const std::optional<QString> &myAvatarUrl() const { return m_myAvatarUrl; }
    // Stores the user as a contact; one already held keeps its preview and unread count.
    void addContact(ChatUser user);
    QCoro::Task<bool> removeContact(QString id);
    QCoro::Task<std::optional<ChatGroup>> createGroup(QString name, QStringList members);
    QCoro::Task<bool> leaveGroup(QString groupId);
    QCoro::Task<> fetchMyProfile();

    // ---- messages
    // True when the frame was written. A message whose frame would exceed the server's frame
    // limit is refused (messageRefused, before this returns) and false is returned: nothing is
    // stored or written.
    QCoro::Task<bool> sendMessage(OutgoingMessage message);
    // As sendMessage, returning the message as it stands once stored; a refused message throws
    // MessageRefused instead.
    QCoro::Task<ChatMessage> postMessage(OutgoingMessage message);
    // How long an own message the server has not confirmed is sent again (24 hours by
    // default); past that it is failed.
    void setResendWindow(std::chrono::milliseconds window);
    // The largest frame the server takes, in bytes (its hello answer's, else 1 MiB).
    qint64 maxFrameBytes() const;
    void sendReadReceipt(const QString &to);
    void sendTyping(const QString &to, const std::optional<QString> &groupId = std::nullopt);
    QCoro::Task<> initiateKeyExchange(QString peer);
    QCoro::Task<> deleteMessage(QString conversationId, QString messageId);
    QList<ChatMessage> getMessages(const QString &conversationId) const;
    bool isTyping(const QString &conversationId) const;
    void setActiveChat(const std::optional<QString> &id, bool isGroup = false);
    const std::optional<QString> &activeChatId() const;
    // Scroll-back: the 50 stored messages before the oldest one held; how many were added.
    QCoro::Task<int> loadOlderMessages(QString conversationId, bool isGroup = false);

    // ---- attachments and avatar
    // progress: the bytes sent and the whole request, as the upload goes.
    QCoro::Task<std::optional<Json>> uploadFile(QString filePath, QString fileName,
                                                std::optional<QString> peerId = std::nullopt,
                                                HttpClient::UploadProgress progress = {});
    QCoro::Task<std::optional<Json>> uploadBytes(QByteArray bytes, QString fileName,
                                                 std::optional<QString> peerId = std::nullopt);
    QCoro::Task<std::optional<QByteArray>> downloadDecryptedFile(QString fileUrl, QString peer);
    QCoro::Task<bool> updateAvatar(QString avatarUrl);

    // ---- call and conference signalling (true when the frame was written)
    bool sendOffer(const QString &to, const Json &description);
    bool sendAnswer(const QString &to, const Json &description);
    bool sendIceCandidate(const QString &to, const Json &candidate);
    bool sendCallInvite(const QString &to, bool video);
    bool sendCallAccept(const QString &to);
    bool sendCallReject(const QString &to);
    bool sendCallEnd(const QString &to);
    bool sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode);
    bool sendConfAccept(const QString &groupId);
    bool sendConfLeave(const QString &groupId);
    bool sendConfOffer(const QString &to, const QString &groupId, const Json &description);
    bool sendConfAnswer(const QString &to, const QString &groupId, const Json &description);
    bool sendConfIce(const QString &to, const QString &groupId, const Json &candidate);

signals:
    void changed();
    // The three signalling streams: each frame goes to the listeners connected at that moment.
    void webrtcSignal(const nlohmann::ordered_json &frame);
    void callSignal(const nlohmann::ordered_json &frame);
    void confSignal(const nlohmann::ordered_json &frame);
    // Finer notifications for front ends that print events.
    void messageAdded(const QString &conversationId, const ChatMessage &message);
    void messageStatusChanged(const QString &conversationId, const QString &messageId, MessageStatus status);
    void typingChanged(const QString &conversationId, bool typing);
    // An own message will not go: refused before it was stored (messageId empty; a too-long
    // text), refused by the server, or given up after the re-send window. reason is for a person.
    void messageRefused(const QString &conversationId, const QString &messageId, const QString &reason);
    // A message (sent or received) could not be stored, a full disk say; line is the "[DB]"
    // line logged. The message stays in memory for this run.
    void messageNotStored(const QString &line);
    void presenceChanged(const QString &userId, bool online);
    void contactsChanged();
    void groupsChanged();
    // The load started by a new session has finished (see isLocalDataLoaded).
    void localDataLoaded();
    // A relay frame of a known type has been handed to its handler (for example the server's
    // "hello" answer or a "pong").
    void frameHandled(const QString &type);
    // A contact's public key differs from the one seen before (see PeerKeyLedger).
    void peerKeyChanged(const QString &peerId, bool wasVerified);
    // The chat database proved damaged and was set aside as aside; a new, empty one holds what
    // follows (see takeSetAsideDatabase).
    void databaseSetAside(const QString &aside);

private:
    // A relay frame: handled now, or held while the stored data loads.
    void _receive(const Json &frame);
    void _handle(const Json &frame);
    void _handleOnlineUsers(const Json &payload);
    void _handlePresence(const Json &payload);
    void _handleGroupsList(const Json &payload);
    void _handleGroupCreated(const Json &payload);
    void _handleOfflineCount(const Json &payload);
    QCoro::Task<> _refreshContactProfiles();
    QCoro::Task<> _loadLocalData();
    void _saveContactLater(const ChatUser &user);
    void _saveGroupLater(const ChatGroup &group);
    void announce();

    std::unique_ptr<Clock> m_ownClock;
    std::unique_ptr<TimerSource> m_ownTimers;
    std::unique_ptr<DatabaseService> m_db;
    std::unique_ptr<ContactBook> m_book;
    std::unique_ptr<ConversationStore> m_conversations;
    RelayLink *m_link = nullptr;
    QNetworkAccessManager *m_nam = nullptr;
    HttpClient m_http;
    PeerKeyLedger *m_peerKeys = nullptr;
    std::unique_ptr<ChatContext> m_ctx;
    MessageExchange *m_exchange = nullptr;
    std::unique_ptr<LocalDataLoad> m_load;
    AttachmentTransfer *m_attachments = nullptr;

    std::optional<QString> m_myAvatarUrl;
    QString m_setAsideDatabase;
    bool m_wasLoggedIn = false;
    bool m_localDataLoaded = false;
    bool m_disposed = false;
    Lifetime m_lifetime;
};
