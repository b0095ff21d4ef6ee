/*
 * Carries own messages to the relay and relayed ones into the conversations and the database. An
 * own message is checked for size, appended, stored and transmitted, then waits in m_unconfirmed
 * until an ack, an error, a pong without hello or a read receipt settles it. A new incoming
 * message is decrypted, appended and stored before its id is confirmed, and flush gathers
 * confirmations and saves for one turn of the event loop. On each connection onOpened has to run
 * first, as it resets what handleHello, handlePong and resendPending build on. Coroutines test
 * their lifetime guard before using members after a wait.
 */
#include "services/chat/message_exchange.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "core/logging.h"
#include "models/json_fields.h"
#include "protocol/relay_payloads.h"
#include "protocol/relay_payloads_chat.h"
#include "services/storage/background_write.h"
#include "services/chat/contact_book.h"
#include "services/chat/conversation_store.h"
#include "services/storage/database_service.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"

#include <QPointer>

using protocol::FrameType;

namespace {

using Json = nlohmann::ordered_json;

// decryptOrPlaceholder returns this in place of the content and isUnreadable knows it by exact
// comparison, so messages stored with another wording would no longer count as unreadable.
const QString kAwaitingKey = QStringLiteral("[加密消息 - 等待密钥交换]");
// Marks encrypted content; the receiving methods take content without it as plain text.
const QString kE2EPrefix = QStringLiteral("E2E:");

// A message with the given time and nothing else (not the local time that a default message
// reads from the system first).
ChatMessage stampedAt(QDateTime time)
{
    return ChatMessage{.timestamp = std::move(time)};
}

// A peer the look-up did not find still becomes a contact, named "User" and without a key, so that
// its message has a conversation to belong to.
ChatUser newContact(const QString &id, const std::optional<ChatUser> &found)
{
    ChatUser user;
    user.id = id;
    user.username = found ? found->username : QStringLiteral("User");
    if (found) {
        user.avatarUrl = found->avatarUrl;
        user.publicKeyB64 = found->publicKeyB64;
    }
    user.online = true;
    user.unread = 0;
    return user;
}

} // namespace

MessageExchange::MessageExchange(ChatContext &context, QObject *parent)
    : QObject(parent)
    , m_ctx(context)
{
}

MessageExchange::~MessageExchange()
{
    // Contact and group saves still waiting for the end of the turn are written now.
    m_toConfirm.clear();
    // With m_toConfirm emptied above, this writes the waiting saves but sends no confirmation over
    // the link.
    flush();
    // Own messages not stored yet get a last try: the worker writes what is queued before it ends.
    for (const auto &[conversationId, id] : std::exchange(m_unstored, {}))
        if (const ChatMessage *held = m_ctx.conversations.find(conversationId, id))
            storeInBackground(m_ctx.db.insertMessage(*held), QStringLiteral("[DB] Insert message failed: "));
}

// ---- sending -----------------------------------------------------------------------------

QByteArray MessageExchange::frameText(const ChatMessage &message) const
{
    // A group message is encrypted under the group's id, a direct one under the peer's. The
    // encrypted text goes into the frame only: the ChatMessage keeps the readable content for the
    // list and the database.
    const QString keyId = message.groupId.value_or(message.to);
    E2EEncryption *e2e = m_ctx.e2e();
    const QString text = e2e && e2e->hasSessionKey(keyId) ? e2e->encrypt(keyId, message.content)
                                                          : message.content;
    Json payload = message.toJson();
    payload[protocol::MessageKeys::kContent] = text.toStdString();
    const Json frame = message.groupId
        ? relay::frame(FrameType::GroupChat, message.groupId, message.groupId, payload)
        : relay::frame(FrameType::ChatRelay, message.to, std::nullopt, payload);
    // The replace handler swaps invalid UTF-8 for a substitute character, where the default would
    // make dump throw.
    return QByteArray::fromStdString(frame.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString MessageExchange::tooLargeReason(qsizetype frameBytes) const
{
    // A frame of exactly m_maxFrameBytes still passes. The empty result means that it fits, and
    // callers test for just that.
    if (frameBytes <= m_maxFrameBytes)
        return {};
    return QStringLiteral("消息过长，无法发送（%1 字节，服务器最多接受 %2 字节）").arg(frameBytes).arg(m_maxFrameBytes);
}

// Gives failed with a reason for a frame over the limit, and sending both when the link took
// nothing and when an ack may still come. A caller tells these last two apart by
// m_writtenOnConnection, which holds the id only after a successful write.
MessageStatus MessageExchange::transmit(const ChatMessage &message, const QByteArray &frame, QString *reason)
{
    *reason = tooLargeReason(frame.size());
    if (!reason->isEmpty())
        return MessageStatus::failed;
    // Not written (no link): it stays to be sent again on the next connection.
    if (!m_ctx.link.sendText(frame))
        return MessageStatus::sending;
    m_writtenOnConnection.insert(message.id);
    // While the mode is still Unknown the message stays at sending; handlePong raises it to sent
    // if the server turns out not to confirm.
    return m_ackMode == AckMode::NoAcks ? MessageStatus::sent : MessageStatus::sending;
}

void MessageExchange::fail(QString conversationId, QString messageId, const QString &reason)
{
    // Copies: the caller's may be m_unconfirmed's own, which the removal below frees.
    m_unconfirmed.remove(messageId);
    setStatus(conversationId, messageId, MessageStatus::failed, true);
    logLine(QStringLiteral("[MSG] Message %1 will not be sent again: %2").arg(messageId, reason));
    emit messageRefused(conversationId, messageId, reason);
}

// Throws MessageRefused when the frame is too large, before anything is kept. A failed insert does
// not throw: it is reported through messageNotStored and the message is sent anyway. The result
// carries the status reached so far and whether the frame was written on the current connection.
QCoro::Task<MessageExchange::Sent> MessageExchange::send(OutgoingMessage out)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const QString conversationId = out.groupId.value_or(out.to);

    ChatMessage message;
    message.id = ChatMessage::newId();
    message.from = m_ctx.ownId();
    message.to = out.to;
    message.groupId = out.groupId;
    message.content = out.content;
    message.type = out.type;
    message.timestamp = m_ctx.clock.now();
    message.status = MessageStatus::sending;
    message.file = out.file;

    // Refused before anything is kept: a frame the server cannot take would be re-sent, and
    // refused, at every connection.
    const QByteArray frame = frameText(message);
    if (const QString reason = tooLargeReason(frame.size()); !reason.isEmpty()) {
        logLine(QStringLiteral("[MSG] Refused an own message: ") + reason);
        emit messageRefused(conversationId, QString(), reason);
        throw MessageRefused(reason.toStdString());
    }

    // Appended before the first wait, so the message shows at once, and its absence after the
    // insert tells that it was deleted meanwhile.
    m_ctx.conversations.append(conversationId, message);
    // The last argument is false because an own message must not raise the unread count.
    noteMessage(conversationId, out.groupId.has_value(), message.from, out.content, false);
    emit messageAdded(conversationId, message);
    m_ctx.announce();

    // The row is kept before the frame leaves: a client that dies once the server has taken the
    // frame still has the message in its history (and sends it again from there when the server
    // had not confirmed it). One that cannot be stored is sent all the same.
    if (!m_unstored.isEmpty())
        storeUnstored(); // queued first: the rows stay in the order they were sent
    bool stored = true;
    try {
        co_await m_ctx.db.insertMessage(message);
    } catch (const std::exception &e) {
        stored = false;
        // Also the wait ended by the service going away: then there is nobody left to tell.
        if (alive)
            storageFailed(QStringLiteral("[DB] Insert message failed: ") + errorText(e));
        else
            logLine(QStringLiteral("[DB] Insert message failed: ") + errorText(e));
    }
    // From here on members may be used only while the guard holds; the result is built from locals
    // alone.
    if (!alive)
        co_return Sent{std::move(message), false};
    // Kept for another try, made at the next send or in the destructor.
    if (!stored)
        m_unstored.append({conversationId, message.id});
    // Not sent when it was deleted meanwhile, or already sent again from its row.
    if (m_ctx.conversations.find(conversationId, message.id) && !m_writtenOnConnection.contains(message.id)) {
        QString reason; // the server's frame limit may have changed meanwhile
        const MessageStatus status = transmit(message, frame, &reason);
        // Three outcomes: a refused frame fails for good, a sending one is remembered for its ack,
        // and sent is final because this server confirms nothing. The last is written to the
        // database only when the row exists; storeUnstored inserts a missing row later with the
        // status it has by then.
        if (status == MessageStatus::failed)
            fail(conversationId, message.id, reason);
        else if (status == MessageStatus::sending)
            m_unconfirmed.insert(message.id, conversationId);
        else
            setStatus(conversationId, message.id, status, stored);
    }
    // The local copy still says sending, while fail, setStatus or a re-send from the row may have
    // changed the held one.
    if (const ChatMessage *held = m_ctx.conversations.find(conversationId, message.id))
        message.status = held->status;
    const bool written = m_writtenOnConnection.contains(message.id);
    co_return Sent{std::move(message), written};
}

// The queue is emptied before the loop, so an id put back after a failed insert waits for the next
// call and is not tried again in this one. Each message is looked up just before its insert, since
// earlier waits give time for it to be deleted.
QCoro::Task<> MessageExchange::storeUnstored()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    for (const auto &[conversationId, id] : std::exchange(m_unstored, {})) {
        const ChatMessage *held = m_ctx.conversations.find(conversationId, id);
        if (!held)
            continue; // deleted meanwhile
        try {
            co_await m_ctx.db.insertMessage(*held); // as it stands now (sent, say)
        } catch (const std::exception &e) {
            if (!alive)
                co_return;
            logLine(QStringLiteral("[DB] Insert message failed again: ") + errorText(e));
            m_unstored.append({conversationId, id});
        }
        if (!alive)
            co_return;
    }
}

void MessageExchange::storageFailed(const QString &line)
{
    logLine(line);
    emit messageNotStored(line);
}

void MessageExchange::sendReadReceipt(const QString &to)
{
    m_ctx.link.send(relay::frame(FrameType::ReadReceipt, to, std::nullopt,
                                 protocol::ReadReceiptPayload{m_ctx.clock.nowMs()}.write()));
}

void MessageExchange::sendTyping(const QString &to, const std::optional<QString> &groupId)
{
    m_ctx.link.send(relay::frame(FrameType::Typing, to, groupId));
}

// Finds the peer's key, derives the session key from it and then sends the own public key, so that
// the peer can derive its side. It ends quietly when the look-up gives no key, so callers have to
// check hasSessionKey afterwards. It catches nothing: an exception reaches the try block of the
// handler that awaits it.
QCoro::Task<> MessageExchange::initiateKeyExchange(QString peer)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    QPointer<AuthService> auth = m_ctx.auth;
    if (!auth)
        co_return;
    const std::optional<ChatUser> user = co_await auth->findUser(peer);
    if (!alive || !auth || !user || !user->publicKeyB64 || user->publicKeyB64->isEmpty())
        co_return;
    // Announced before the derivation, so listeners hear of the key even if deriving from it
    // fails.
    emit peerKeySeen(peer, *user->publicKeyB64);
    co_await auth->e2e().deriveSessionKey(peer, *user->publicKeyB64);
    if (!alive || !auth)
        co_return;
    const QString ownKey = co_await auth->e2e().getPublicKeyBase64();
    if (alive)
        m_ctx.link.send(relay::frame(FrameType::KeyExchange, peer, std::nullopt,
                                     protocol::KeyExchangePayload{ownKey.toStdString()}.write()));
}

// ---- receiving ---------------------------------------------------------------------------

void MessageExchange::readAttachmentFields(ChatMessage &message, const ChatPayload &payload)
{
    // A payload without an id gets a new one, so a second delivery of it cannot be recognised as a
    // copy. An unknown or missing type becomes text. The file is set for every type, even with all
    // its fields absent, and previewFor relies on that.
    message.id = payload.id ? *payload.id : ChatMessage::newId();
    message.type = messageTypeFromName(payload.msgType.value_or(QString())).value_or(MessageType::text);
    message.file = MessageFile{payload.fileName, payload.fileSize, payload.fileUrl, payload.mimeType,
                               payload.audioDuration};
}

// A group message comes with the group's id and its sender as fallback. The fallback matters after
// initiateKeyExchange, which derives a key under the sender's id and not the group's. Direct
// messages pass an empty fallback. Once keyId has a key, only that one is tried.
QString MessageExchange::decryptOrPlaceholder(const QString &keyId, const QString &fallbackKeyId,
                                              const QString &content) const
{
    E2EEncryption *e2e = m_ctx.e2e();
    if (!e2e)
        return kAwaitingKey;
    if (e2e->hasSessionKey(keyId))
        return e2e->decrypt(keyId, content);
    if (!fallbackKeyId.isEmpty() && e2e->hasSessionKey(fallbackKeyId))
        return e2e->decrypt(fallbackKeyId, content);
    return kAwaitingKey;
}

// Content that still begins with the prefix was never decrypted, so it counts as unreadable like
// the two kinds of placeholder.
bool MessageExchange::isUnreadable(const QString &content)
{
    return content == kAwaitingKey || content.startsWith(kE2EPrefix) || E2EEncryption::isPlaceholder(content);
}

QString MessageExchange::previewFor(const ChatMessage &message)
{
    // Dereferences message.file, so a message of type file must have been through
    // readAttachmentFields or carry a file of its own.
    if (message.type == MessageType::file)
        return QStringLiteral("[文件] ") + message.file->fileName.value_or(QString());
    if (message.type == MessageType::voice)
        return QStringLiteral("[语音消息]");
    return message.content;
}

// Only a frame that cannot be read is confirmed here without being stored. A failure after this
// point is caught in receiveChat, which logs it and leaves the message unconfirmed.
void MessageExchange::handleIncomingChat(const Json &frame)
{
    // The frame is read here, so that the coroutine below keeps no copy of it.
    ChatPayload payload;
    QString sender;
    try {
        payload = ChatPayload::of(frame, ChatPayload::Kind::direct, "message payload");
        sender = relay::fromOf(frame);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[MSG] Cannot handle message: ") + errorText(e));
        confirmUnreadable(frame);
        return;
    }
    receiveChat(std::move(payload), std::move(sender));
}

void MessageExchange::confirmUnreadable(const Json &frame)
{
    // A message that can never be read is confirmed all the same: otherwise the server would keep
    // it and deliver it again at every connection, for as long as it keeps frames.
    try {
        const Json payload = relay::payloadObject(frame);
        const auto id = payload.find(protocol::MessageKeys::kId);
        // A missing id, or one that is not a string, is passed over without a word.
        if (id != payload.end() && id->is_string())
            confirmReceived(toQString(*id));
    } catch (const std::exception &) {
        // No id can be read: nothing to confirm.
    }
}

// Both parameters are taken by value because they have to last across the waits, long after
// handleIncomingChat has returned.
QCoro::Task<> MessageExchange::receiveChat(ChatPayload payload, QString sender)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        const QString ownId = m_ctx.ownId();

        QString content = payload.content.value_or(QString());
        if (content.startsWith(kE2EPrefix)) {
            E2EEncryption *e2e = m_ctx.e2e();
            if (e2e && !e2e->hasSessionKey(sender))
                co_await initiateKeyExchange(sender);
            if (!alive)
                co_return;
            content = decryptOrPlaceholder(sender, QString(), content);
        }

        // The time is read from the local clock after any key exchange, so it tells when the
        // message became ready here, not when the sender wrote it.
        ChatMessage message = stampedAt(m_ctx.clock.now());
        readAttachmentFields(message, payload);
        message.from = sender;
        message.to = payload.to.value_or(ownId);
        message.content = content;
        message.status = sender == ownId && !ownId.isEmpty() ? MessageStatus::sent : MessageStatus::delivered;
        // The conversation is named after the other side. With own id A, a message from A to B and
        // one from B to A both belong to B; the first counts as sent, the second as delivered.
        // With an empty own id the sender always names it.
        const QString conversationId = sender == ownId && !ownId.isEmpty() ? message.to : sender;

        if (!m_ctx.book.hasContact(conversationId)) {
            std::optional<ChatUser> found;
            if (QPointer<AuthService> auth = m_ctx.auth)
                found = co_await auth->findUser(conversationId);
            if (!alive)
                co_return;
            // Another message from the same sender may have created the contact meanwhile:
            // replacing it would lose its unread count and preview.
            if (!m_ctx.book.hasContact(conversationId)) {
                const ChatUser contact = newContact(conversationId, found);
                m_ctx.book.putContact(contact);
                storeInBackground(m_ctx.db.saveContact(contact), QStringLiteral("[DB] Save contact failed: "));
            }
        }

        // A message stored by an earlier run whose confirmation did not reach the server (the
        // program ended in between) comes again; not held in memory, it is known as stored.
        if (m_ctx.conversations.wasStoredBefore(message.id) && !m_ctx.conversations.find(conversationId, message.id)) {
            logLine(QStringLiteral("[MSG] Skipped duplicate: ") + message.id);
            confirmReceived(message.id);
            co_return;
        }
        // The result is not used: a copy of a message held in memory changes nothing on screen,
        // yet it still goes through the queue below and is confirmed from there.
        addMessage(conversationId, message);
        // The row is written with the others of this turn; the server hears of it once stored.
        // One that could not be stored is not confirmed: the server delivers it again.
        m_ctx.db.queueMessage(message, [this, alive, id = message.id](std::exception_ptr error) {
            if (!alive)
                return;
            if (error)
                storageFailed(QStringLiteral("[DB] Insert error: ") + errorText(error));
            else
                confirmReceived(id);
        });
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[MSG] Cannot handle message: ") + errorText(e));
    }
}

bool MessageExchange::addMessage(const QString &conversationId, ChatMessage message)
{
    // A copy ends here, before noteMessage, so that a message delivered twice is not counted as
    // unread twice.
    if (!m_ctx.conversations.append(conversationId, message)) {
        logLine(QStringLiteral("[MSG] Skipped duplicate: ") + message.id);
        return false;
    }
    // The false marks a direct conversation: this method cannot serve groups, for which
    // handleGroupChat appends and notes by itself.
    noteMessage(conversationId, false, message.from, previewFor(message), true);
    emit messageAdded(conversationId, message);
    m_ctx.announce();
    return true;
}

// The frame is taken by value since the catch block may need it after a wait, when the caller's is
// gone.
QCoro::Task<> MessageExchange::handleGroupChat(Json frame)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        const ChatPayload payload = ChatPayload::of(frame, ChatPayload::Kind::group, "group message payload");
        // The frame's own group id comes first; the one in the payload is used only when the frame
        // has none.
        const QString groupId = relay::groupIdOf(frame).value_or(payload.groupId.value_or(QString()));
        const QString sender = relay::fromOf(frame);
        // Tested before decryption, so a message for a group that was left never starts a key
        // exchange.
        if (m_ctx.book.hasLeft(groupId)) {
            if (payload.id)
                confirmReceived(*payload.id); // ignored for good: not to be delivered again
            co_return;
        }

        QString content = payload.content.value_or(QString());
        if (content.startsWith(kE2EPrefix)) {
            E2EEncryption *e2e = m_ctx.e2e();
            if (e2e && !e2e->hasSessionKey(groupId))
                co_await initiateKeyExchange(sender);
            if (!alive)
                co_return;
            content = decryptOrPlaceholder(groupId, sender, content);
        }

        ChatMessage message = stampedAt(m_ctx.clock.now());
        readAttachmentFields(message, payload);
        message.from = sender;
        message.to = groupId;
        message.groupId = groupId;
        message.content = content;
        message.status = MessageStatus::delivered;

        // Appended before the insert is awaited, so that a second copy arriving during that wait
        // finds the id taken and is not added again.
        if (!m_ctx.conversations.append(groupId, message)) {
            logLine(QStringLiteral("[MSG] Skipped duplicate group msg: ") + message.id);
            confirmReceived(message.id);
            co_return;
        }
        noteMessage(groupId, true, sender, content, true);
        bool stored = true;
        try {
            co_await m_ctx.db.insertMessage(message);
        } catch (const std::exception &e) {
            stored = false;
            if (alive)
                storageFailed(QStringLiteral("[DB] Insert error: ") + errorText(e));
        }
        if (!alive)
            co_return;
        // A message that could not be stored stays visible but unconfirmed, so the server can
        // deliver it again.
        if (stored)
            confirmReceived(message.id);
        // Emitted after the insert, whether it worked or not; for a direct message addMessage
        // emits it before the row is written.
        emit messageAdded(groupId, message);
        m_ctx.announce();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[MSG] Cannot handle group message: ") + errorText(e));
        confirmUnreadable(frame);
    }
}

// Only derives the session key and sends nothing back, so two clients cannot go on answering each
// other's exchange without end. The key is announced first, and a failing derivation is logged
// without undoing that.
QCoro::Task<> MessageExchange::handleKeyExchange(Json frame)
{
    try {
        const QString sender = relay::fromOf(frame);
        const Json payload = relay::payloadObject(frame);
        const QString key = JsonFields(payload, "key-exchange payload")
                                .text(protocol::KeyExchangePayload::kPublicKey)
                                .value_or(QString());
        QPointer<AuthService> auth = m_ctx.auth;
        if (key.isEmpty() || !auth)
            co_return;
        emit peerKeySeen(sender, key);
        co_await auth->e2e().deriveSessionKey(sender, key);
        logLine(QStringLiteral("[E2E] Session key derived from key-exchange with ") + sender);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[E2E] Key exchange failed: ") + errorText(e));
    }
}

void MessageExchange::handleReadReceipt(const QString &from)
{
    // A receipt from someone without a conversation here has no messages to change.
    if (!m_ctx.conversations.hasConversation(from))
        return;
    const QString ownId = m_ctx.ownId();
    m_ctx.conversations.forEach(from, [&](ChatMessage &message) {
        // A message still waiting for the server (sending) has not reached the peer: it keeps
        // its status, so it is sent again on the next connection; a failed one never went.
        if (message.from != ownId || message.status == MessageStatus::read
            || message.status == MessageStatus::sending || message.status == MessageStatus::failed)
            return;
        message.status = MessageStatus::read;
        // An ack that arrives after the receipt then finds no entry and is ignored.
        m_unconfirmed.remove(message.id);
        storeInBackground(m_ctx.db.updateMessageStatus(message.id), QStringLiteral("[DB] Update status failed: "));
        emit messageStatusChanged(from, message.id, MessageStatus::read);
    });
    m_ctx.announce();
}

void MessageExchange::handleTyping(const QString &from, const std::optional<QString> &groupId)
{
    // Typing in a group is kept under the group's id, so it does not show which member types.
    const QString key = groupId.value_or(from);
    m_typing.insert(key, true);
    emit typingChanged(key, true);
    m_ctx.announce();

    // Every notice gets its own reset; a later notice does not cancel an earlier one.
    std::unique_ptr<Timer> reset = m_ctx.timers.create();
    Timer *timer = reset.get();
    // The timer's own address is captured so that the callback can find its entry in
    // m_typingResets and remove it once it has run.
    timer->setCallback([this, key, timer] {
        m_typing.insert(key, false);
        emit typingChanged(key, false);
        m_ctx.announce();
        std::erase_if(m_typingResets, [timer](const std::unique_ptr<Timer> &t) { return t.get() == timer; });
    });
    timer->start(3000);
    m_typingResets.push_back(std::move(reset));
}

// Without an id no conversation is open, and messages count as unread everywhere.
void MessageExchange::setActiveChat(const std::optional<QString> &id, bool isGroup)
{
    m_activeChatId = id;
    if (id) {
        // The count read is stored too: otherwise the next start shows it again.
        const auto markRead = [](auto *entry) { return entry && std::exchange(entry->unread, 0) != 0; };
        // An id that is not a known group is looked up among the contacts, even when the caller
        // says it is a group.
        const bool group = isGroup && m_ctx.book.hasGroup(*id);
        if (group ? markRead(m_ctx.book.groupForUpdate(*id)) : markRead(m_ctx.book.contactForUpdate(*id)))
            saveSoon(*id, group);
    }
    m_ctx.announce();
}

void MessageExchange::noteMessage(const QString &conversationId, bool isGroup, const QString &sender,
                                  const QString &preview, bool counts)
{
    // An empty m_activeChatId equals no id, so with nothing open this is false.
    const bool open = m_activeChatId == conversationId;
    // One generic lambda serves contacts and groups, which share the two fields it changes. With 2
    // unread, a counted message makes 3 in a closed conversation and leaves 2 in the open one.
    const auto note = [&](auto *entry) {
        if (!entry)
            return false;
        entry->lastPreview = preview;
        if (counts && !open)
            entry->unread += 1;
        return true;
    };
    // An unknown contact or group ends the call: no receipt is sent and nothing is saved.
    if (!(isGroup ? note(m_ctx.book.groupForUpdate(conversationId))
                  : note(m_ctx.book.contactForUpdate(conversationId))))
        return;
    // The receipt goes to the message's sender, in a group as well; own messages cause none.
    if (open && sender != m_ctx.ownId())
        sendReadReceipt(sender);
    saveSoon(conversationId, isGroup);
}

QCoro::Task<> MessageExchange::deleteMessage(QString conversationId, QString messageId)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        // The row goes first. If that fails, the message stays in memory too, so the list does not
        // hide something that the next start would bring back.
        co_await m_ctx.db.deleteMessage(messageId);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Delete error: ") + errorText(e));
        co_return;
    }
    if (alive && m_ctx.conversations.removeMessage(conversationId, messageId)) {
        // An ack or error that comes later then finds no entry and leaves the deleted message
        // alone.
        m_unconfirmed.remove(messageId);
        m_ctx.announce();
    }
}

QCoro::Task<int> MessageExchange::loadOlderMessages(QString conversationId, bool isGroup)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The oldest held message marks where the next page ends: with m5 and m6 held, rows before m5
    // are asked for. An empty conversation has no such mark, so 0 is returned without a query.
    const QList<ChatMessage> held = m_ctx.conversations.messages(conversationId);
    if (held.isEmpty())
        co_return 0;
    try {
        QList<ChatMessage> older;
        if (isGroup)
            older = co_await m_ctx.db.getGroupMessagesBefore(conversationId, held.first().id);
        else
            older = co_await m_ctx.db.getMessagesBefore(conversationId, m_ctx.ownId(), held.first().id);
        if (!alive)
            co_return 0;
        // Two loads running at once may bring the same page; prependOlder skips the ids already
        // present, so the second adds nothing and returns 0.
        const int added = m_ctx.conversations.prependOlder(conversationId, older);
        if (added > 0)
            m_ctx.announce();
        co_return added;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Load error: ") + errorText(e));
        co_return 0;
    }
}

// ---- delivery acknowledgements -----------------------------------------------------------

void MessageExchange::setStatus(const QString &conversationId, const QString &messageId,
                                MessageStatus status, bool store)
{
    if (ChatMessage *message = m_ctx.conversations.find(conversationId, messageId)) {
        // A read message never falls back to an earlier status, and an unchanged one is not
        // announced again; both cases also skip the database write.
        if (message->status == MessageStatus::read || message->status == status)
            return;
        message->status = status;
        emit messageStatusChanged(conversationId, messageId, status);
    }
    // Reached for a message not held in memory too, since resendPending works on rows whose page
    // may not be loaded.
    if (store)
        storeInBackground(m_ctx.db.setMessageStatus(messageId, status), QStringLiteral("[DB] Update status failed: "));
}

void MessageExchange::confirmReceived(const QString &messageId)
{
    // Ids are still gathered while the mode is Unknown; only a server known not to confirm makes
    // them pointless.
    if (m_ackMode == AckMode::NoAcks)
        return;
    m_toConfirm.append(messageId);
    flushSoon();
}

void MessageExchange::saveSoon(const QString &conversationId, bool isGroup)
{
    (isGroup ? m_groupsToSave : m_contactsToSave).insert(conversationId);
    flushSoon();
}

// The queued call runs flush after the current work returns to the event loop, and the flag allows
// only one at a time. Twenty messages from one contact in a turn thus ask for twenty saves but
// cause one flush and one write.
void MessageExchange::flushSoon()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(this, &MessageExchange::flush, Qt::QueuedConnection);
}

void MessageExchange::flush()
{
    // Cleared before the work, so anything noted while flush runs can schedule the next one.
    m_flushScheduled = false;
    // One save per contact and group however many messages arrived in this turn, with its
    // latest unread count and preview; one removed or left meanwhile is not written back.
    for (const QString &id : std::exchange(m_contactsToSave, {}))
        if (const ChatUser *contact = m_ctx.book.contact(id))
            storeInBackground(m_ctx.db.saveContact(*contact), QStringLiteral("[DB] Save contact failed: "));
    for (const QString &id : std::exchange(m_groupsToSave, {}))
        if (const ChatGroup *group = m_ctx.book.group(id); group && !m_ctx.book.hasLeft(id))
            storeInBackground(m_ctx.db.saveGroup(*group), QStringLiteral("[DB] Save group failed: "));
    // Confirmations in as few frames as the server allows; unsent ones (no link) are simply
    // delivered again by the server and dropped here as copies.
    const QStringList ids = std::exchange(m_toConfirm, {});
    if (m_ackMode == AckMode::NoAcks || !m_ctx.link.isConnected())
        return;
    // The server takes at most this many ids in one "received" frame.
    constexpr qsizetype most = protocol::kMaxConfirmIds;
    // If the limit were 100, 250 ids would go out as frames of 100, 100 and 50, since mid stops at
    // the end of the list.
    for (qsizetype from = 0; from < ids.size(); from += most)
        m_ctx.link.sendText(relay::receivedText(ids.mid(from, most)));
}

// What an earlier connection learned or wrote says nothing about this one. m_unconfirmed is kept,
// because those messages still wait for an answer, and m_maxFrameBytes holds its last value until
// a hello sets it.
void MessageExchange::onOpened()
{
    m_ackMode = AckMode::Unknown;
    m_writtenOnConnection.clear();
}

void MessageExchange::onFirstFrame()
{
    resendPending();
}

void MessageExchange::handleHello(const Json &frame)
{
    try {
        const protocol::HelloPayload hello = protocol::HelloPayload::read(relay::payloadObject(frame));
        // A hello without the feature leaves the mode Unknown, and the next pong then turns it
        // into NoAcks.
        if (hello.has(protocol::kAckFeature))
            m_ackMode = AckMode::Acks;
        const std::optional<std::int64_t> bytes = hello.maxFrameBytes;
        // A missing, zero or negative limit falls back to the default, as it would otherwise
        // refuse every message.
        m_maxFrameBytes = bytes && *bytes > 0 ? *bytes : kDefaultMaxFrameBytes;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WS] Parse error: ") + errorText(e));
    }
}

void MessageExchange::handlePong()
{
    if (m_ackMode != AckMode::Unknown)
        return;
    // The server answered our ping but never our hello: it does not confirm messages.
    m_ackMode = AckMode::NoAcks;
    // The loop runs over a copy because it removes entries from m_unconfirmed itself.
    const auto unconfirmed = m_unconfirmed;
    for (auto it = unconfirmed.cbegin(); it != unconfirmed.cend(); ++it) {
        const ChatMessage *message = m_ctx.conversations.find(it.value(), it.key());
        if (message && message->status == MessageStatus::sending) {
            setStatus(it.value(), it.key(), MessageStatus::sent, true);
            m_unconfirmed.remove(it.key());
        }
    }
}

void MessageExchange::handleError(const Json &frame)
{
    try {
        const protocol::ErrorPayload error = protocol::ErrorPayload::read(relay::payloadObject(frame));
        if (!error.id)
            return;
        // An error that names no message, or one no longer waiting, has nothing to fail and is
        // ignored.
        const auto it = m_unconfirmed.constFind(QString::fromStdString(*error.id));
        if (it == m_unconfirmed.cend())
            return;
        fail(it.value(), it.key(),
             QStringLiteral("服务器拒绝了消息: ")
                 + (error.reason ? QString::fromStdString(*error.reason) : QStringLiteral("unknown")));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WS] Parse error: ") + errorText(e));
    }
}

void MessageExchange::handleAck(const Json &frame)
{
    try {
        for (const std::string &id : protocol::AckPayload::read(relay::payloadObject(frame)).ids) {
            const QString messageId = QString::fromStdString(id);
            // An id that is not waiting is skipped, so a repeated ack has no effect and the other
            // ids in the frame are still handled.
            const auto it = m_unconfirmed.constFind(messageId);
            if (it == m_unconfirmed.cend())
                continue;
            // Copied before the removal, which frees the entry that the iterator points to.
            const QString conversationId = it.value();
            m_unconfirmed.remove(messageId);
            setStatus(conversationId, messageId, MessageStatus::sent, true);
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WS] Parse error: ") + errorText(e));
    }
}

// Sends again the own messages that the database lists as pending. m_resending keeps a second run
// out while the first waits for the database, and every path that goes on using this object has to
// clear it at the end. A failed load leaves the list empty, so the loop is passed over.
QCoro::Task<> MessageExchange::resendPending()
{
    if (m_resending)
        co_return;
    const Lifetime::Guard alive = m_lifetime.guard();
    const QString ownId = m_ctx.ownId();
    if (ownId.isEmpty())
        co_return;
    m_resending = true;
    QList<ChatMessage> pending;
    try {
        pending = co_await m_ctx.db.pendingOwnMessages(ownId);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Load error: ") + errorText(e));
    }
    if (!alive)
        co_return;
    const QDateTime now = m_ctx.clock.now();
    for (const ChatMessage &message : pending) {
        if (!m_ctx.link.isConnected())
            break;
        // send may have written this message while the rows were being loaded; a second write
        // would send it twice on one connection.
        if (m_writtenOnConnection.contains(message.id))
            continue;
        const QString conversationId = message.groupId.value_or(message.to);
        // The age must exceed the window: with a window count of 60000, a message 60000 ms old is
        // still sent and one of 60001 ms fails.
        if (message.timestamp.msecsTo(now) > m_resendWindow.count()) {
            fail(conversationId, message.id, QStringLiteral("unconfirmed for longer than the re-send window"));
            continue;
        }
        QString reason;
        // The frame is built anew from the stored content, so it is encrypted with the session key
        // held now, and its size is tested against the current limit.
        const MessageStatus status = transmit(message, frameText(message), &reason);
        if (status == MessageStatus::failed) {
            fail(conversationId, message.id, reason);
            continue;
        }
        if (!m_writtenOnConnection.contains(message.id))
            break; // the link went down: the rest waits for the next connection
        if (status == MessageStatus::sent)
            m_unconfirmed.remove(message.id);
        else
            m_unconfirmed.insert(message.id, conversationId);
        // The row is written only when its status changes: sending that stays sending costs no
        // write, while sending that becomes sent does.
        setStatus(conversationId, message.id, status, status != message.status);
    }
    m_resending = false;
}

// Forgets which messages wait for an answer and which were written. Their rows, the scheduled
// saves and the gathered confirmations are left as they are.
void MessageExchange::reset()
{
    m_unconfirmed.clear();
    m_writtenOnConnection.clear();
}
