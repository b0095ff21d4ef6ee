#pragma once

#include "models/chat_message.h"
#include "protocol/relay_protocol.h"
#include "services/chat/chat_context.h"
#include "services/chat/chat_payload.h"
#include "services/lifetime.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class Timer;

// What sendMessage sends: the peer (or group) and the plain content, with the attachment fields
// of a file, picture or voice message.
struct OutgoingMessage
{
    QString to;
    QString content;
    std::optional<QString> groupId;
    MessageType type = MessageType::text;
    MessageFile file;
};

// What send() throws for a message the server would refuse (its frame is larger than the
// server takes): nothing is stored, nothing written. what() is the reason, for a person.
class MessageRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The message side of the chat service: sending, receiving, decrypting, de-duplicating, unread
// counts, read receipts, typing notices, key exchange, the stored history, and delivery
// acknowledgements with re-sending of what the server has not confirmed.
//
// An own message's row is stored before its frame is written, so that whatever the server took
// is in the sender's history. One that cannot be stored (full disk) is written all the same,
// and its row is tried again before the next own message and when the exchange ends.
//
// Acknowledgements: every connection starts by saying hello with the "ack" feature. While the
// server's answer is outstanding the link is in doubt: own messages written then stay "sending".
// A hello answer means the server confirms every chat frame with "ack" (then "sent"); a "pong"
// before any hello answer means it never will, and what is "sending" becomes "sent". A message
// whose frame could not be written (no link) stays "sending". After the first frame of every
// connection, the own messages still "sending" are sent again with the same id and content.
//
// "failed" is final: a message is never sent again by itself once the server refused it (an
// "error" frame naming its id), once its frame grew larger than the server's limit, or once it
// went unconfirmed for longer than the re-send window (24 hours by default). The server's limit
// is the "max_frame_bytes" of its hello answer, 1 MiB until one says otherwise; a message whose
// frame (as written: encrypted, escaped) is larger is refused by send() before it is stored.
class MessageExchange : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    MessageExchange(ChatContext &context, QObject *parent = nullptr);
    ~MessageExchange() override;

    static constexpr qint64 kDefaultMaxFrameBytes = protocol::kDefaultMaxFrameBytes;
    static constexpr std::chrono::milliseconds kDefaultResendWindow = std::chrono::hours(24);

    struct Sent
    {
        ChatMessage message; // as it stands once stored
        bool written = false; // its frame was written on this connection
    };
    // Throws MessageRefused, before anything is stored or written, for a message whose frame
    // would exceed the server's frame limit.
    QCoro::Task<Sent> send(OutgoingMessage message);
    void sendReadReceipt(const QString &to);
    void sendTyping(const QString &to, const std::optional<QString> &groupId);
    QCoro::Task<> initiateKeyExchange(QString peer);

    void handleIncomingChat(const Json &frame);
    QCoro::Task<> handleGroupChat(Json frame);
    QCoro::Task<> handleKeyExchange(Json frame);
    void handleTyping(const QString &from, const std::optional<QString> &groupId);
    void handleReadReceipt(const QString &from);
    // The preview line of a message as the home screen shows it: "[文件] " and the file name,
    // "[语音消息]", otherwise the content.
    static QString previewFor(const ChatMessage &message);
    // The content stands for text that could not be read: a decryption placeholder, or text
    // still in the "E2E:" form.
    static bool isUnreadable(const QString &content);
    // Appends a one-to-one message; false for a duplicate.
    bool addMessage(const QString &conversationId, ChatMessage message);

    bool isTyping(const QString &conversationId) const { return m_typing.value(conversationId); }
    const std::optional<QString> &activeChatId() const { return m_activeChatId; }
    void setActiveChat(const std::optional<QString> &id, bool isGroup);
    QCoro::Task<> deleteMessage(QString conversationId, QString messageId);
    // Loads the 50 messages before the oldest one held; returns how many were added.
    QCoro::Task<int> loadOlderMessages(QString conversationId, bool isGroup);

    // Connection events from the relay link.
    void onOpened();
    void onFirstFrame();
    // "hello", "ack" and "pong" frames.
    void handleHello(const Json &frame);
    void handleAck(const Json &frame);
    void handlePong();
    // An "error" frame: one naming an own unconfirmed message's id marks it failed; any other
    // changes nothing.
    void handleError(const Json &frame);
    // How long an unconfirmed message is sent again; past that it is failed.
    void setResendWindow(std::chrono::milliseconds window) { m_resendWindow = window; }
    qint64 maxFrameBytes() const { return m_maxFrameBytes; }
    // Logout: forget what was waiting for confirmation (it stays stored and is sent again after
    // the next login).
    void reset();

signals:
    void messageAdded(const QString &conversationId, const ChatMessage &message);
    void messageStatusChanged(const QString &conversationId, const QString &messageId,
                              MessageStatus status);
    void typingChanged(const QString &conversationId, bool typing);
    // An own message was refused: before it was stored (messageId empty), by the server, or
    // for good when re-sending it. Comes before send() returns or throws in the first case.
    void messageRefused(const QString &conversationId, const QString &messageId, const QString &reason);
    // A peer's public key arrived: from the server's look-up or the peer's key-exchange message.
    void peerKeySeen(const QString &peerId, const QString &publicKeyB64);
    // A message (sent or received) could not be stored; line is the "[DB]" line logged.
    void messageNotStored(const QString &line);

private:
    enum class AckMode { Unknown, Acks, NoAcks };

    // The message's frame as written: encrypted for the key id when a key is held, JSON text.
    QByteArray frameText(const ChatMessage &message) const;
    // The reason a frame of this many bytes would be refused by the server; empty when it fits.
    QString tooLargeReason(qsizetype frameBytes) const;
    // Writes the frame; returns the status the message has now: failed when it is too large
    // (*reason set), sending when not written or written awaiting the ack, sent otherwise.
    MessageStatus transmit(const ChatMessage &message, const QByteArray &frame, QString *reason);
    void fail(QString conversationId, QString messageId, const QString &reason);
    // Logs the line and announces it (messageNotStored).
    void storageFailed(const QString &line);
    void setStatus(const QString &conversationId, const QString &messageId, MessageStatus status,
                   bool store);
    QCoro::Task<> resendPending();
    // Writes the own messages whose row could not be stored (full disk) again, oldest first;
    // those that fail again stay for the next try.
    QCoro::Task<> storeUnstored();
    // A one-to-one message read from its frame: decrypted, added, stored, confirmed.
    QCoro::Task<> receiveChat(ChatPayload payload, QString sender);
    // A message joined the conversation of a contact or group held in the book: it becomes the
    // preview line; in the open conversation one from someone else is answered with a read
    // receipt, elsewhere it counts as unread when it counts. The row is saved soon.
    void noteMessage(const QString &conversationId, bool isGroup, const QString &sender,
                     const QString &preview, bool counts);
    // Delivery confirmations and contact and group saves wait for the end of the event-loop
    // turn, so that a burst of messages costs one "received" frame and one save per
    // conversation.
    void confirmReceived(const QString &messageId);
    // Confirms the id of a chat frame whose payload cannot be read, when it has one.
    void confirmUnreadable(const Json &frame);
    void saveSoon(const QString &conversationId, bool isGroup);
    void flushSoon();
    void flush();
    QString decryptOrPlaceholder(const QString &keyId, const QString &fallbackKeyId,
                                 const QString &content) const;
    static void readAttachmentFields(ChatMessage &message, const ChatPayload &payload);

    ChatContext &m_ctx;
    QHash<QString, bool> m_typing;
    std::optional<QString> m_activeChatId;
    std::vector<std::unique_ptr<Timer>> m_typingResets;

    AckMode m_ackMode = AckMode::Unknown;
    qint64 m_maxFrameBytes = kDefaultMaxFrameBytes;
    std::chrono::milliseconds m_resendWindow = kDefaultResendWindow;
    // Own messages not yet confirmed (status sending): id -> conversation id.
    QHash<QString, QString> m_unconfirmed;
    // Own messages whose row could not be stored: (conversation id, id), oldest first. Written
    // again before the next own message, and at the end.
    QList<std::pair<QString, QString>> m_unstored;
    // Messages written on the current connection (not sent again by the re-send pass).
    QSet<QString> m_writtenOnConnection;
    bool m_resending = false;
    QStringList m_toConfirm;
    QSet<QString> m_contactsToSave;
    QSet<QString> m_groupsToSave;
    bool m_flushScheduled = false;
    Lifetime m_lifetime;
};
