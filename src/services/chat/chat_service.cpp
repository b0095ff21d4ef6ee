/*
 * Ties the chat's parts together behind one object: the relay link, the contact and conversation
 * tables, the database, the message exchange and the attachment transfer. Frames from the link
 * pass through _receive, which holds them while stored data is loading, and then through _handle,
 * which passes them to the responsible part by type. The parts share one ChatContext, whose
 * session is set by updateAuth; that method also starts and ends everything that depends on being
 * logged in. Changes go to memory first in most handlers, then to the database in the background,
 * and are told through signals.
 */
#include "services/chat/chat_service.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "core/logging.h"
#include "models/json_fields.h"
#include "protocol/relay_payloads.h"
#include "protocol/relay_payloads_calls.h"
#include "protocol/relay_payloads_told.h"
#include "protocol/relay_protocol.h"
#include "services/chat/attachment_transfer.h"
#include "services/storage/background_write.h"
#include "services/chat/contact_book.h"
#include "services/chat/conversation_store.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/chat/local_data_load.h"
#include "services/chat/peer_key_ledger.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"

#include <QNetworkAccessManager>

using protocol::FrameType;

namespace {

using Json = nlohmann::ordered_json;

Json helloFrame()
{
    return protocol::frameDocument(protocol::HelloPayload{{std::string(protocol::kAckFeature)}, std::nullopt});
}

Json groupBody(const QString &name, const QStringList &members)
{
    // The list is made an array before it is filled, so a group without further members sends []
    // and not a missing or null entry.
    Json body;
    body["name"] = name.toStdString();
    body["members"] = Json::array();
    for (const QString &member : members)
        body["members"].push_back(member.toStdString());
    return body;
}

Json groupIdBody(const QString &groupId)
{
    Json body;
    body["group_id"] = groupId.toStdString();
    return body;
}

} // namespace

// Makes a clock and a timer source for normal use and delegates to the constructor that takes them
// by reference. Their addresses are recovered from the context, so that constructor must have
// filled m_ctx by the time its body ends.
ChatService::ChatService(const QString &documentsDir, QObject *parent)
    : ChatService(documentsDir, *new SystemClock, *new QtTimerSource, parent)
{
    // The delegated constructor received the two sources by reference; own them here.
    m_ownClock.reset(&m_ctx->clock);
    m_ownTimers.reset(&m_ctx->timers);
}

ChatService::ChatService(const QString &documentsDir, Clock &clock, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_db(std::make_unique<DatabaseService>(documentsDir))
    , m_book(std::make_unique<ContactBook>())
    , m_conversations(std::make_unique<ConversationStore>())
    , m_link(new RelayLink(clock, timers, this))
    , m_nam(new QNetworkAccessManager(this))
    , m_http(*m_nam)
    , m_peerKeys(new PeerKeyLedger(documentsDir.isEmpty() ? QString() : documentsDir + QStringLiteral("/safety_numbers.ini"), this))
{
    // The context stores references, so the link, tables and database must exist before it, and
    // the exchange, transfer and load, which take the context, come after it. The session starts
    // as nullptr and is bound later by updateAuth.
    m_ctx.reset(new ChatContext{*m_link, *m_book, *m_conversations, *m_db, clock, timers, nullptr,
                                [this] { announce(); }});
    m_exchange = new MessageExchange(*m_ctx, this);
    m_attachments = new AttachmentTransfer(*m_ctx, this);
    m_load = std::make_unique<LocalDataLoad>(*m_ctx);

    m_link->setHelloFrame(helloFrame());
    m_link->setFrameHandler([this](const Json &frame) { _receive(frame); });
    QObject::connect(m_link, &RelayLink::connectedChanged, this, &ChatService::announce);
    QObject::connect(m_link, &RelayLink::opened, m_exchange, &MessageExchange::onOpened);
    // The first frame on a connection triggers a profile refresh and the exchange's own follow-up
    // work. Both are held back during a load, as frames are in _receive, so that they run on the
    // loaded tables.
    QObject::connect(m_link, &RelayLink::firstFrameArrived, this, [this] {
        const auto firstFrame = [this] {
            _refreshContactProfiles();
            m_exchange->onFirstFrame();
        };
        if (m_load->running())
            m_load->hold(firstFrame);
        else
            firstFrame();
    });
    QObject::connect(m_exchange, &MessageExchange::messageAdded, this, &ChatService::messageAdded);
    QObject::connect(m_exchange, &MessageExchange::messageStatusChanged, this, &ChatService::messageStatusChanged);
    QObject::connect(m_exchange, &MessageExchange::typingChanged, this, &ChatService::typingChanged);
    QObject::connect(m_exchange, &MessageExchange::messageRefused, this, &ChatService::messageRefused);
    QObject::connect(m_exchange, &MessageExchange::messageNotStored, this, &ChatService::messageNotStored);
    // Keys reach the ledger by two ways, from the exchange here and from the profile refresh. Its
    // keyChanged signal is passed on as peerKeyChanged.
    QObject::connect(m_exchange, &MessageExchange::peerKeySeen, m_peerKeys, &PeerKeyLedger::observe);
    QObject::connect(m_peerKeys, &PeerKeyLedger::keyChanged, this, &ChatService::peerKeyChanged);
    // The path is stored before the signal, so a slot that asks the service for it already finds
    // it.
    m_db->worker().onDamage(this, [this](const QString &aside) {
        m_setAsideDatabase = aside;
        emit databaseSetAside(aside);
    });
    // The transfer only reports the accepted address; the copy kept for the user's own profile is
    // updated here.
    QObject::connect(m_attachments, &AttachmentTransfer::avatarChanged, this, [this](const QString &url) {
        m_myAvatarUrl = url;
        announce();
    });
}

ChatService::~ChatService()
{
    // Every wait started by this service ends here, while all its parts still exist: the
    // coroutines first learn that the service is going (they stop at their next step without
    // touching it, and nothing is announced any more), then the HTTP requests and the database
    // waits are ended, which resumes them. The parts refer to the context: they go before it.
    m_lifetime.end();
    m_load->stop(); // the load ends at its next step, and nothing held runs any more
    m_disposed = true;
    blockSignals(true);
    m_link->disconnect();
    // These are child objects that QObject's destructor would delete only after the members of
    // this class, among them the context they refer to, were gone. They are deleted by hand for
    // that reason, and the link last because the context points to it.
    delete m_exchange;
    delete m_attachments;
    delete m_link;
    m_http.close();
    m_db.reset(); // queued writes still complete on the database thread
}

void ChatService::announce()
{
    if (!m_disposed)
        emit changed();
}

DatabaseService &ChatService::database() const
{
    return *m_db;
}

RelayLink &ChatService::link() const
{
    return *m_link;
}

// ---- session and connection ----------------------------------------------------------------

void ChatService::updateAuth(AuthService *auth)
{
    // Meant to be called whenever the session changes: only a change of the login state against
    // m_wasLoggedIn starts or ends anything. Login, new token, logout gives the login branch, then
    // just a new endpoint, then the logout branch.
    m_ctx->auth = auth;
    const bool loggedIn = auth && auth->isLoggedIn();
    // The ledger gets its owner, and the link its endpoint, before the load and the connection
    // start, so that neither works with the values of an earlier account.
    m_peerKeys->setOwner(loggedIn ? auth->userId().value_or(QString()) : QString());
    if (auth)
        m_link->setEndpoint(auth->constants().wsUrl(), auth->token().value_or(QString()));
    if (loggedIn && !m_wasLoggedIn) {
        m_wasLoggedIn = true;
        m_link->resetForLogin();
        m_localDataLoaded = false;
        // The load is started but not awaited, and the connection opens beside it. Frames that
        // arrive before the load is done are held by _receive.
        _loadLocalData();
        connect();
    } else if (!loggedIn && m_wasLoggedIn) {
        m_wasLoggedIn = false;
        m_localDataLoaded = false;
        // The load is stopped and the link closed before the tables are emptied; otherwise a late
        // load step or a held frame could fill them again with the former user's data.
        m_load->stop();
        disconnect();
        m_book->clear();
        m_conversations->clear();
        m_exchange->reset();
        announce();
        emit contactsChanged();
        emit groupsChanged();
    }
}

void ChatService::connect()
{
    // Does nothing without a user id and a token, or once the service is disposed. A caller learns
    // the outcome from isConnected or the changed signal, not from this call.
    AuthService *auth = m_ctx->auth;
    if (m_disposed || !auth || !auth->userId() || !auth->token())
        return;
    m_link->connect();
}

void ChatService::disconnect()
{
    m_link->disconnect();
}

void ChatService::dispose()
{
    // The flag is set after disconnecting, so a state change reported during the disconnect is
    // still announced. The destructor sets it before, because nothing may be announced there.
    disconnect();
    m_disposed = true;
}

bool ChatService::isConnected() const
{
    return m_link->isConnected();
}

std::optional<QString> ChatService::currentUserId() const
{
    // No value means that no session is bound or that it has no user id. Handlers below turn this
    // into an empty string when they pass the own id to the contact book.
    if (!m_ctx->auth)
        return std::nullopt;
    return m_ctx->auth->userId();
}

void ChatService::_receive(const Json &frame)
{
    // The held step captures its own copy of the frame, since the reference is valid only during
    // this call.
    if (m_load->running())
        m_load->hold([this, frame] { _handle(frame); });
    else
        _handle(frame);
}

void ChatService::_handle(const Json &frame)
{
    // The frame must have a "type" that is a string; at() and get_ref throw otherwise. A type the
    // client does not know is dropped, and frameHandled is not emitted for it.
    const std::optional<FrameType> known = protocol::frameTypeOf(frame.at("type").get_ref<const std::string &>());
    if (!known)
        return;
    switch (*known) {
    case FrameType::Ping: // the client's own frames: none comes from the relay
    case FrameType::Received:
        return;
    case FrameType::Pong:
        m_exchange->handlePong();
        break;
    case FrameType::OnlineUsers:
        _handleOnlineUsers(relay::payloadOf(frame));
        break;
    case FrameType::Presence:
        _handlePresence(relay::payloadOf(frame));
        break;
    // Chat messages and file transfers share one path, as a file is announced by a message whose
    // fields describe the attachment.
    case FrameType::ChatRelay:
    case FrameType::FileTransfer:
        m_exchange->handleIncomingChat(frame);
        break;
    case FrameType::GroupChat:
        m_exchange->handleGroupChat(frame);
        break;
    case FrameType::Typing:
        m_exchange->handleTyping(relay::fromOf(frame), relay::groupIdOf(frame));
        break;
    case FrameType::ReadReceipt:
        m_exchange->handleReadReceipt(relay::fromOf(frame));
        break;
    case FrameType::GroupsList:
        _handleGroupsList(relay::payloadOf(frame));
        break;
    case FrameType::GroupCreated:
    case FrameType::GroupJoined:
        _handleGroupCreated(relay::payloadOf(frame));
        break;
    case FrameType::KeyExchange:
        m_exchange->handleKeyExchange(frame);
        break;
    case FrameType::OfflineCount:
        _handleOfflineCount(relay::payloadOf(frame));
        break;
    // Call and conference frames are not interpreted here. The whole frame is passed on by signal,
    // so a listener can read the sender and group as well as the payload.
    case FrameType::Offer:
    case FrameType::Answer:
    case FrameType::IceCandidate:
        if (!m_disposed)
            emit webrtcSignal(frame);
        break;
    case FrameType::CallInvite:
    case FrameType::CallAccept:
    case FrameType::CallReject:
    case FrameType::CallEnd:
        if (!m_disposed)
            emit callSignal(frame);
        break;
    case FrameType::ConfInvite:
    case FrameType::ConfAccept:
    case FrameType::ConfLeave:
    case FrameType::ConfOffer:
    case FrameType::ConfAnswer:
    case FrameType::ConfIce:
        if (!m_disposed)
            emit confSignal(frame);
        break;
    case FrameType::Hello:
        m_exchange->handleHello(frame);
        break;
    case FrameType::Ack:
        m_exchange->handleAck(frame);
        break;
    case FrameType::Error:
        m_exchange->handleError(frame);
        break;
    }
    // Comes after the handler, so a listener sees the state that the frame left behind. It is also
    // emitted when the handler found nothing to do.
    if (!m_disposed)
        emit frameHandled(QString::fromLatin1(protocol::latin1NameOf(*known)));
}

// ---- contacts, presence and groups ---------------------------------------------------------

QList<ChatUser> ChatService::contactList() const
{
    return m_book->contactList();
}

QList<ChatGroup> ChatService::groupList() const
{
    return m_book->groupList();
}

const ChatUser *ChatService::contact(const QString &id) const
{
    return m_book->contact(id);
}

const ChatGroup *ChatService::group(const QString &id) const
{
    return m_book->group(id);
}

void ChatService::_saveContactLater(const ChatUser &user)
{
    // The save is handed over and not awaited, so callers go on at once and a change is visible in
    // memory before its row is written.
    storeInBackground(m_db->saveContact(user), QStringLiteral("[DB] Save contact failed: "));
}

void ChatService::_saveGroupLater(const ChatGroup &group)
{
    storeInBackground(m_db->saveGroup(group), QStringLiteral("[DB] Save group failed: "));
}

void ChatService::_handleOnlineUsers(const Json &payload)
{
    if (!payload.is_array())
        return;
    // The online states must be noted before applyOnlineUsers changes them, as the comparison
    // below has nothing else to go by.
    QHash<QString, bool> before;
    for (const ChatUser &user : m_book->contactList())
        before.insert(user.id, user.online);
    const QList<ChatUser> changedAvatars =
        m_book->applyOnlineUsers(payload, currentUserId().value_or(QString()), m_ctx->clock.now());
    // Only the users that applyOnlineUsers returns are written to the database; a mere change of
    // online state causes no write.
    for (const ChatUser &user : changedAvatars)
        _saveContactLater(user);
    // A user missing from the earlier state counts as offline. If a was online and is now offline,
    // and b is new and online, both are signalled; a new user who is offline is not.
    for (const ChatUser &user : m_book->contactList())
        if (before.value(user.id) != user.online)
            emit presenceChanged(user.id, user.online);
    announce();
    emit contactsChanged();
}

void ChatService::_handlePresence(const Json &payload)
{
    if (payload.is_null())
        return;
    bool ignored = false;
    const auto changedAvatar =
        m_book->applyPresence(payload, currentUserId().value_or(QString()), m_ctx->clock.now(), &ignored);
    // The book reports through the flag that it did not take the update. In that case there is
    // neither a save nor a signal.
    if (ignored)
        return;
    if (changedAvatar)
        _saveContactLater(*changedAvatar);
    using protocol::PresencePayload;
    const JsonFields fields(payload, "presence");
    // A missing id is signalled as an empty string and a missing online value as offline.
    emit presenceChanged(fields.text(PresencePayload::kUserId).value_or(QString()),
                         fields.boolean(PresencePayload::kOnline).value_or(false));
    announce();
    emit contactsChanged();
}

void ChatService::_handleGroupsList(const Json &payload)
{
    if (!payload.is_array())
        return;
    for (const Json &element : payload) {
        const ChatGroup group = ChatGroup::fromJson(element);
        // The server may still list a group that the user has just left, because the leave request
        // is under way or failed. Skipping it keeps the group from coming back.
        if (m_book->hasLeft(group.id))
            continue;
        // What refreshGroup returns is saved, not the parsed element, so the row matches the entry
        // in the book.
        _saveGroupLater(m_book->refreshGroup(group));
    }
    announce();
    emit groupsChanged();
}

void ChatService::_handleGroupCreated(const Json &payload)
{
    if (payload.is_null())
        return;
    const ChatGroup group = ChatGroup::fromJson(payload);
    if (m_book->hasLeft(group.id))
        return;
    _saveGroupLater(m_book->refreshGroup(group));
    announce();
    emit groupsChanged();
}

void ChatService::_handleOfflineCount(const Json &payload)
{
    if (payload.is_null())
        return;
    protocol::OfflineCountPayload::read(payload); // only checked
    announce();
}

void ChatService::addContact(ChatUser user)
{
    _saveContactLater(m_book->refreshContact(std::move(user)));
    announce();
    emit contactsChanged();
}

QCoro::Task<bool> ChatService::removeContact(QString id)
{
    // The contact leaves memory first: a save started meanwhile (a profile refresh, a presence
    // change) would otherwise write the row again after the delete.
    m_book->removeContact(id);
    // The conversation goes together with its contact, before the first wait, so the views told
    // below find neither of them.
    m_conversations->removeConversation(id);
    announce();
    emit contactsChanged();
    // A result of false concerns the database alone: the contact has already left memory and the
    // change has been announced, while rows may remain stored.
    try {
        co_await m_db->deleteContact(id);
        co_await m_db->deleteConversation(id, false);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Delete contact failed: ") + errorText(e));
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<ChatGroup>> ChatService::createGroup(QString name, QStringList members)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The session is tracked apart from the guard, as it can be replaced or destroyed while this
    // service lives on.
    QPointer<AuthService> auth = m_ctx->auth;
    std::optional<ChatGroup> group;
    try {
        if (!auth)
            throw std::runtime_error("no session");
        const HttpResponse response = co_await m_http.post(auth->constants().apiUrl() + QStringLiteral("/groups"),
                                                           auth->authHeaders(),
                                                           HttpClient::jsonBody(groupBody(name, members)));
        // The guard is tested right after the wait. Nothing below waits again before the contact
        // book is used, so this one check covers that use.
        if (response.status != 200 || !alive)
            co_return std::nullopt;
        group = ChatGroup::fromJson(response.jsonObject());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Group] Create error: ") + errorText(e));
        co_return std::nullopt;
    }
    // Its "group-created" notice may have come first, and a message with it.
    *group = m_book->refreshGroup(*group);
    // A failed save is only logged. The group exists on the server by now, so it is still
    // announced and returned.
    try {
        co_await m_db->saveGroup(*group);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Save group failed: ") + errorText(e));
    }
    // With the service gone the caller still receives the group, but no member or signal is
    // touched.
    if (!alive)
        co_return group;
    announce();
    emit groupsChanged();
    co_return group;
}

QCoro::Task<bool> ChatService::leaveGroup(QString groupId)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Marked before the request goes out, so that a group list or a notice arriving during the
    // waits below is already ignored for this group.
    m_book->markLeft(groupId);
    try {
        QPointer<AuthService> auth = m_ctx->auth;
        if (!auth)
            throw std::runtime_error("no session");
        // An exception here, for instance without a session or a connection, is logged and the
        // local removal goes on, so a group can also be left offline.
        co_await m_http.post(auth->constants().apiUrl() + QStringLiteral("/groups/leave"), auth->authHeaders(),
                             HttpClient::jsonBody(groupIdBody(groupId)));
        logLine(QStringLiteral("[Group] Server confirmed leave: ") + groupId);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Group] Server leave failed: ") + errorText(e));
    }
    if (!alive)
        co_return false;
    // Rows are deleted before the entry in memory, the reverse of removeContact. That order works
    // because the mark above already keeps group frames from saving the group again. If a delete
    // fails, the group stays in the book and the result is false.
    try {
        co_await m_db->deleteGroup(groupId);
        co_await m_db->deleteConversation(groupId, true);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Group] Leave error: ") + errorText(e));
        co_return false;
    }
    if (!alive)
        co_return false;
    m_book->removeGroup(groupId);
    m_conversations->removeConversation(groupId);
    announce();
    emit groupsChanged();
    co_return true;
}

QCoro::Task<> ChatService::fetchMyProfile()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    QPointer<AuthService> auth = m_ctx->auth;
    if (!auth || !auth->userId())
        co_return;
    // The user's own record is read through the same look-up as a contact's. When it is not found
    // the known avatar is kept.
    const std::optional<ChatUser> me = co_await auth->findUser(*auth->userId());
    if (!alive || !me)
        co_return;
    m_myAvatarUrl = me->avatarUrl;
    announce();
}

QCoro::Task<> ChatService::_refreshContactProfiles()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    co_await fetchMyProfile();
    if (!alive)
        co_return;
    // The ids are taken as a copy, because contacts can be added or removed while the look-ups
    // below are awaited.
    const QStringList ids = m_book->contactIds();
    for (const QString &id : ids) {
        // Read anew for each contact, so a logout during the loop ends it; the profiles refreshed
        // until then are still announced.
        QPointer<AuthService> auth = m_ctx->auth;
        if (!auth)
            break;
        const std::optional<ChatUser> found = co_await auth->findUser(id);
        if (!alive)
            co_return;
        // Looked up only after the wait, as a pointer taken earlier could point to a removed
        // entry. A contact deleted in the meantime is skipped and so not written back.
        const ChatUser *old = m_book->contact(id);
        if (!found || !old)
            continue;
        // Starting from the held entry keeps the fields that are not overwritten below, such as
        // the online state, at their current values.
        ChatUser updated = *old;
        updated.username = found->username;
        updated.avatarUrl = found->avatarUrl;
        updated.publicKeyB64 = found->publicKeyB64;
        // The ledger is told the key before the book takes it over. A profile without a key is
        // passed on as an empty string.
        m_peerKeys->observe(id, found->publicKeyB64.value_or(QString()));
        m_book->putContact(updated);
        _saveContactLater(updated);
    }
    announce();
    emit contactsChanged();
}

QCoro::Task<> ChatService::_loadLocalData()
{
    // Two callbacks are handed to the load: the first tells the views that the tables have new
    // content, the second records that the load is complete. The flag is set before the signals,
    // so that listeners already see it as true.
    return m_load->start(
        [this] {
            announce();
            emit contactsChanged();
            emit groupsChanged();
        },
        [this] {
            m_localDataLoaded = true;
            announce();
            emit localDataLoaded();
        });
}

// ---- messages ------------------------------------------------------------------------------

QCoro::Task<bool> ChatService::sendMessage(OutgoingMessage message)
{
    // True means that the message was written to the link. A refused message gives false like an
    // unwritten one, and the two can be told apart by the messageRefused signal; other exceptions
    // pass through.
    try {
        const MessageExchange::Sent sent = co_await m_exchange->send(std::move(message));
        co_return sent.written;
    } catch (const MessageRefused &) {
        co_return false; // announced by messageRefused
    }
}

QCoro::Task<ChatMessage> ChatService::postMessage(OutgoingMessage message)
{
    // Returns the message itself and leaves out whether it was written. Unlike in sendMessage, a
    // refusal reaches the caller as an exception.
    co_return (co_await m_exchange->send(std::move(message))).message;
}

void ChatService::setResendWindow(std::chrono::milliseconds window)
{
    m_exchange->setResendWindow(window);
}

qint64 ChatService::maxFrameBytes() const
{
    return m_exchange->maxFrameBytes();
}

void ChatService::sendReadReceipt(const QString &to)
{
    m_exchange->sendReadReceipt(to);
}

void ChatService::sendTyping(const QString &to, const std::optional<QString> &groupId)
{
    m_exchange->sendTyping(to, groupId);
}

QCoro::Task<> ChatService::initiateKeyExchange(QString peer)
{
    // This is a plain function that returns the exchange's own task, as are the other methods here
    // without co_await or co_return. The arguments are moved into that task, so nothing of this
    // call has to outlive it.
    return m_exchange->initiateKeyExchange(std::move(peer));
}

QCoro::Task<> ChatService::deleteMessage(QString conversationId, QString messageId)
{
    return m_exchange->deleteMessage(std::move(conversationId), std::move(messageId));
}

QList<ChatMessage> ChatService::getMessages(const QString &conversationId) const
{
    return m_conversations->messages(conversationId);
}

bool ChatService::isTyping(const QString &conversationId) const
{
    return m_exchange->isTyping(conversationId);
}

void ChatService::setActiveChat(const std::optional<QString> &id, bool isGroup)
{
    m_exchange->setActiveChat(id, isGroup);
}

const std::optional<QString> &ChatService::activeChatId() const
{
    return m_exchange->activeChatId();
}

QCoro::Task<int> ChatService::loadOlderMessages(QString conversationId, bool isGroup)
{
    return m_exchange->loadOlderMessages(std::move(conversationId), isGroup);
}

// ---- attachments ---------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> ChatService::uploadFile(QString filePath, QString fileName,
                                                         std::optional<QString> peerId,
                                                         HttpClient::UploadProgress progress)
{
    // The open conversation is read now and passed by value. Switching to another chat during the
    // upload therefore does not change whose key seals the file.
    return m_attachments->uploadFile(std::move(filePath), std::move(fileName), std::move(peerId), activeChatId(),
                                     std::move(progress));
}

QCoro::Task<std::optional<Json>> ChatService::uploadBytes(QByteArray bytes, QString fileName,
                                                          std::optional<QString> peerId)
{
    return m_attachments->uploadBytes(std::move(bytes), std::move(fileName), std::move(peerId), activeChatId());
}

QCoro::Task<std::optional<QByteArray>> ChatService::downloadDecryptedFile(QString fileUrl, QString peer)
{
    // The transfer does not know the message exchange, so the key exchange is given to it as a
    // callback. The callback uses this service, and the transfer tests its own guard before
    // calling it.
    return m_attachments->downloadDecryptedFile(std::move(fileUrl), std::move(peer), [this](QString p) {
        return m_exchange->initiateKeyExchange(std::move(p));
    });
}

QCoro::Task<bool> ChatService::updateAvatar(QString avatarUrl)
{
    return m_attachments->updateAvatar(std::move(avatarUrl));
}

// ---- signalling ----------------------------------------------------------------------------

bool ChatService::sendOffer(const QString &to, const Json &description)
{
    // The description is passed on as the payload unchanged, and the result is the one given by
    // the link's send. One-to-one call frames carry no group id.
    return m_link->send(relay::frame(FrameType::Offer, to, std::nullopt, description));
}

bool ChatService::sendAnswer(const QString &to, const Json &description)
{
    return m_link->send(relay::frame(FrameType::Answer, to, std::nullopt, description));
}

bool ChatService::sendIceCandidate(const QString &to, const Json &candidate)
{
    return m_link->send(relay::frame(FrameType::IceCandidate, to, std::nullopt, candidate));
}

bool ChatService::sendCallInvite(const QString &to, bool video)
{
    return m_link->send(
        relay::frame(FrameType::CallInvite, to, std::nullopt, protocol::CallInvitePayload{video}.write()));
}

bool ChatService::sendCallAccept(const QString &to)
{
    // Accepting, rejecting and ending a call need no payload; the frame type and the receiver say
    // it all.
    return m_link->send(relay::frame(FrameType::CallAccept, to));
}

bool ChatService::sendCallReject(const QString &to)
{
    return m_link->send(relay::frame(FrameType::CallReject, to));
}

bool ChatService::sendCallEnd(const QString &to)
{
    return m_link->send(relay::frame(FrameType::CallEnd, to));
}

bool ChatService::sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode)
{
    // Invite, accept and leave concern the conference as a whole, so the group id serves both as
    // the receiver and as the group.
    return m_link->send(relay::frame(FrameType::ConfInvite, groupId, groupId,
                                     protocol::ConfInvitePayload{groupName.toStdString(), mode.toStdString()}.write()));
}

bool ChatService::sendConfAccept(const QString &groupId)
{
    return m_link->send(relay::frame(FrameType::ConfAccept, groupId, groupId));
}

bool ChatService::sendConfLeave(const QString &groupId)
{
    return m_link->send(relay::frame(FrameType::ConfLeave, groupId, groupId));
}

bool ChatService::sendConfOffer(const QString &to, const QString &groupId, const Json &description)
{
    // Offer, answer and candidate belong to a connection between two members: the receiver is a
    // single user, and the group id tells which conference it is for.
    return m_link->send(relay::frame(FrameType::ConfOffer, to, groupId, description));
}

bool ChatService::sendConfAnswer(const QString &to, const QString &groupId, const Json &description)
{
    return m_link->send(relay::frame(FrameType::ConfAnswer, to, groupId, description));
}

bool ChatService::sendConfIce(const QString &to, const QString &groupId, const Json &candidate)
{
    return m_link->send(relay::frame(FrameType::ConfIce, to, groupId, candidate));
}
