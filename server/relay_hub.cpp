#include "relay_hub.h"

#include "frame_scan.h"
#include "group_store.h"
#include "json_util.h"
#include "lean_tcp_socket.h"
#include "offline_queue.h"
#include "relay_payloads_told.h"
#include "relay_protocol.h"
#include "server_database.h"
#include "server_log.h"
#include "user_store.h"

#include <QUrlQuery>
#include <QWebSocket>

using JsonUtil::Json;

using protocol::FrameType;

namespace {
// Room in a link's read buffer beyond its largest frame (for the frame heads around it).
constexpr qint64 readBufferSlackBytes = 16 * 1024;

// The "id" inside a chat payload; empty when there is none.
QString messageId(const FrameScan &frame)
{
    return QString::fromStdString(frame.payloadId());
}

// The client's type text, fit for one log line.
QString typeName(const FrameScan &frame)
{
    QString name = QString::fromStdString(frame.type).left(64);
    for (QChar &c : name) {
        if (!c.isPrint())
            c = u'?';
    }
    return name;
}
} // namespace

RelayHub::RelayHub(UserStore &users, GroupStore &groups, OfflineQueue &queue, RelayLimits limits,
                   std::function<qint64()> clock, QObject *parent)
    : QObject(parent), m_users(users), m_groups(groups), m_queue(queue), m_limits(limits),
      m_clock(std::move(clock)), m_linkThreads(m_limits.linkThreads, m_limits.linkEventLoop),
      m_inbox(std::make_shared<HubInbox>(this, "takeLinkEvents"))
{
    m_idleSweep.setInterval(qMax(1000, m_limits.idleTimeoutMs / 4));
    connect(&m_idleSweep, &QTimer::timeout, this, &RelayHub::sweepIdle);
    m_idleSweep.start();
    m_inFlightSweep.setInterval(qMax(10, m_limits.confirmWaitMs / 2));
    connect(&m_inFlightSweep, &QTimer::timeout, this, &RelayHub::sweepInFlight);
    m_queue.database().setBatchListener([this](bool committed) { batchEnded(committed); });
}

RelayHub::~RelayHub()
{
    m_inbox->close();
    m_queue.database().commitBatch();
    m_queue.database().setBatchListener({});
    closeAll();
}

int RelayHub::sessionCount() const
{
    int n = 0;
    for (const auto &list : m_online)
        n += list.size();
    return n;
}

void RelayHub::closeAll()
{
    // What still awaits a confirmation is kept for the next connections.
    keepHeld(m_inFlight.take([](const InFlightFrames::Frame &) { return true; }));
    m_queue.database().commitBatch();
    const auto online = std::exchange(m_online, {});
    m_links.clear();
    m_profiles.clear();
    m_remoteProfiles.clear();
    m_remoteHeld.clear();
    m_onlineUsersFrame.clear();
    for (auto it = online.cbegin(); it != online.cend(); ++it) {
        m_users.setLastSeen(it.key(), m_clock());
        m_peers->linkClosed(it.key());
    }
    for (const auto &list : online) {
        for (RelaySession *s : list)
            delete s; // closes its socket
    }
}

void RelayHub::accept(std::unique_ptr<QWebSocket> socket)
{
    const QUrlQuery query(socket->requestUrl());
    const QByteArray token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toLatin1();
    const auto userId = m_users.authenticate(token);
    const auto user = userId ? m_users.byId(*userId) : std::nullopt;
    if (!user) {
        serverLog(QStringLiteral("[Relay] Refused a connection without a valid token"));
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
        socket.release()->deleteLater();
        return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket.release()->deleteLater(); // gone before we got to it
        return;
    }
    socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxMessageBytes));
    // The HTTP gate bounded the buffer for requests; a WebSocket frame is only read once all of it
    // is in the buffer, so a smaller one would wedge the link on a large frame.
    socket->setReadBufferSize(m_limits.maxMessageBytes + readBufferSlackBytes);
    // The socket under the WebSocket moves with it to a link thread; its place among the open
    // connections stays here, with the session. One that cannot be found stays here too.
    LeanTcpSocket *tcp = LeanTcpSocket::claimHandedOver(socket->localAddress(), socket->localPort(),
                                                        socket->peerAddress(), socket->peerPort());
    std::shared_ptr<void> place = tcp ? tcp->takeAttachment() : nullptr;
    const quint64 id = ++m_lastLinkId;
    auto *session = new RelaySession(RelaySocket::start(std::move(socket), tcp, tcp ? m_linkThreads.next() : nullptr,
                                                        id, *this, m_inbox, {m_limits.maxFrameBytes, m_limits.maxLinkWriteBytes}),
                                     user->id, *this, std::move(place));
    m_links.insert(id, session);
    const bool first = !m_online.contains(user->id);
    m_online[user->id].append(session);
    Profile &profile = m_profiles[user->id];
    if (first || profile.username != user->username || profile.avatarUrl != user->avatarUrl) {
        profile = Profile{user->username, user->avatarUrl};
        m_onlineUsersFrame.clear();
    }
    // Someone online on another instance is already shown online to everyone.
    const bool elsewhere = first && m_peers->onlineElsewhere(user->id);
    if (first) {
        m_peers->linkOpened(user->id);
        if (m_remoteProfiles.remove(user->id))
            m_onlineUsersFrame.clear();
    }
    greet(*session);
    if (first && !elsewhere)
        announcePresence(user->id, true);
}

void RelayHub::greet(RelaySession &session)
{
    // Made once for every link that connects until who is online changes: with thousands of
    // links online, building it for each link was most of the server's time while they connected.
    if (m_onlineUsersFrame.isEmpty()) {
        protocol::OnlineUsersPayload users;
        for (const auto *profiles : {&m_profiles, &m_remoteProfiles}) {
            for (auto it = profiles->cbegin(); it != profiles->cend(); ++it)
                users.users.push_back(
                    {it.key().toStdString(), it->username.toStdString(), std::nullopt, it->avatarUrl.toStdString()});
        }
        m_onlineUsersFrame = JsonUtil::dumpQ(protocol::frameDocument(users));
    }
    session.send(m_onlineUsersFrame);

    protocol::GroupsListPayload groups;
    for (const GroupRecord *g : m_groups.groupsOf(session.userId()))
        groups.groups.push_back(g->toObject());
    session.send(JsonUtil::dumpQ(protocol::frameDocument(groups)));

    // Kept frames stay stored until the client's first frame tells what it is (Legacy: they
    // count as delivered; Ack: until it confirms them). A link lost before that delivers them
    // again next time, which clients tolerate (they drop copies by id).
    // Frames still awaiting a confirmation from the user's other links are kept first, so that
    // this one gets them too. They are sent a page at a time as the socket writes them (see
    // replayKept), so a client with a long backlog starts on the first ones at once and a slow
    // one does not make the server hold them all.
    keepHeld(m_inFlight.take([&](const InFlightFrames::Frame &f) { return f.recipient == session.userId(); }));
    session.send(JsonUtil::dumpQ(
        protocol::frameDocument(protocol::OfflineCountPayload{m_queue.pendingCount(session.userId())})));
    session.startReplay();
    replayKept(session);
}

void RelayHub::replayKept(RelaySession &session)
{
    // What the client's kind makes of a delivered frame is decided per page, as settleProvisional
    // does for what was delivered before the kind was known.
    const RelaySession::Mode mode = session.mode();
    const bool legacyDone = mode == RelaySession::Mode::Legacy && !hasAckSession(session.userId());
    std::vector<qint64> done;
    int sent = 0;
    bool more = false;
    m_queue.forEachPending(session.userId(), session.replayedUpTo(), [&](const OfflineQueue::Stored &s) {
        session.send(s.frame);
        session.replayed(s.seq);
        if (s.msgId.isEmpty() || legacyDone)
            done.push_back(s.seq); // no id to confirm, or a client that does not: delivered is done
        else if (mode == RelaySession::Mode::Undetermined)
            session.provisional().push_back(s.seq);
        // A link lost while writing keeps the rest for next time.
        more = ++sent < m_limits.replayPageFrames && !session.isClosed()
            && session.bytesToWrite() < m_limits.replayWatermarkBytes;
        return more;
    });
    m_queue.remove(done);
    if (sent > 0 && !more) {
        session.continueReplay();
        return;
    }
    // The end: frames that came for the user meanwhile were kept, and have been sent in turn.
    session.endReplay();
}

void RelayHub::announcePresence(const QString &userId, bool online)
{
    const Profile profile = profileOf(userId);
    const QString text = JsonUtil::dumpQ(protocol::frameDocument(protocol::PresencePayload{
        {userId.toStdString(), profile.username.toStdString(), online, profile.avatarUrl.toStdString()}}));
    for (auto it = m_online.cbegin(); it != m_online.cend(); ++it) {
        if (it.key() == userId)
            continue;
        for (RelaySession *s : *it)
            s->send(text);
    }
}

void RelayHub::takeLinkEvents()
{
    for (LinkEvent &event : m_inbox->take())
        takeLinkEvent(event);
}

void RelayHub::takeLinkEvent(LinkEvent &event)
{
    if (RelaySession *session = m_links.value(event.link))
        session->handle(event);
}

void RelayHub::sessionClosed(RelaySession &session)
{
    m_links.remove(session.linkId());
    const QString userId = session.userId();
    auto it = m_online.find(userId);
    if (it != m_online.end()) {
        it->removeAll(&session);
        if (it->isEmpty()) {
            m_users.setLastSeen(userId, m_clock());
            // Told while the user still counts as here, so that the peers' news is not told again.
            m_peers->linkClosed(userId);
            const bool elsewhere = m_peers->onlineElsewhere(userId);
            if (!elsewhere)
                announcePresence(userId, false);
            m_online.erase(it);
            if (elsewhere)
                m_remoteProfiles.insert(userId, m_profiles.value(userId));
            m_profiles.remove(userId);
            m_onlineUsersFrame.clear();
        }
    }
    // Nobody is left to confirm what was waiting for it: kept for the next connection.
    if (!hasAckSession(userId)) {
        keepHeld(m_inFlight.take([&](const InFlightFrames::Frame &f) { return f.recipient == userId; }));
        // Those another instance holds for it are kept there once their wait is over.
        if (!m_remoteHeld.isEmpty())
            m_remoteHeld.removeIf([&](const auto &entry) { return entry.key().first == userId; });
    }
    session.deleteLater();
}

void RelayHub::avatarChanged(const QString &userId, const QString &avatarUrl)
{
    auto it = m_profiles.find(userId);
    if (it != m_profiles.end()) {
        it->avatarUrl = avatarUrl;
        m_onlineUsersFrame.clear();
    }
    m_peers->profileChanged(userId, avatarUrl);
}

void RelayHub::sendToUser(const QString &userId, const Json &frame)
{
    const auto it = m_online.constFind(userId);
    if (it == m_online.cend() && !m_peers->onlineElsewhere(userId))
        return;
    const QString text = JsonUtil::dumpQ(frame);
    for (const QByteArray &instance : m_peers->instancesOf(userId))
        m_peers->sendFrame(instance, userId, RemoteFrame::signal(text.toStdString()));
    if (it == m_online.cend())
        return;
    for (RelaySession *s : *it)
        s->send(text);
}

bool RelayHub::hasAckSession(const QString &userId) const
{
    for (const RelaySession *s : m_online.value(userId)) {
        if (s->mode() == RelaySession::Mode::Ack)
            return true;
    }
    return false;
}

void RelayHub::handleFrame(RelaySession &session, const FrameScan &frame)
{
    // What the frames of this turn store is committed once, at the end of the turn; the
    // senders' acks wait for that commit.
    const ServerDatabase::BatchScope batch(m_queue.database());
    if (!frame.hasType) {
        session.logRefusal(QStringLiteral("[Relay] Dropped a frame without a type"));
        return;
    }
    const std::optional<FrameType> type = protocol::frameTypeOf(frame.type);
    if (session.mode() == RelaySession::Mode::Undetermined) {
        if (type == FrameType::Hello)
            return handleHello(session, frame);
        session.setMode(RelaySession::Mode::Legacy);
        settleProvisional(session);
    }
    switch (type ? protocol::routingOf(*type) : protocol::Routing::NotFromClients) {
    case protocol::Routing::Relay:
        if (type == FrameType::Ping) {
            // Whatever was stored before the ping is committed and acknowledged before the pong;
            // so are its frames still waiting for their confirmation.
            keepHeld(m_inFlight.take([&](const InFlightFrames::Frame &f) { return f.sender == &session; }));
            m_queue.database().commitBatch();
            static const QString pong = QString::fromStdString(protocol::frameText(protocol::PongPayload{}));
            return session.send(pong);
        }
        if (type == FrameType::Received)
            return handleReceived(session, frame);
        break; // a second hello
    case protocol::Routing::ToGroupWithGroupId:
        if (frame.groupId.empty())
            return routeToUser(session, frame, *type);
        [[fallthrough]];
    case protocol::Routing::ToGroup:
        return routeToGroup(session, frame, *type);
    case protocol::Routing::ToUser:
        return routeToUser(session, frame, *type);
    case protocol::Routing::NotFromClients:
        break;
    }
    session.logRefusal(QStringLiteral("[Relay] Dropped a frame of unknown type \"%1\"").arg(typeName(frame)));
}

void RelayHub::handleHello(RelaySession &session, const FrameScan &frame)
{
    const bool ack = protocol::HelloPayload::read(frame.payloadDocument()).has(protocol::kAckFeature);
    session.setMode(ack ? RelaySession::Mode::Ack : RelaySession::Mode::Legacy);
    // The frame limit lets a client refuse what the relay would refuse.
    protocol::HelloPayload answer{{}, m_limits.maxFrameBytes};
    if (ack)
        answer.features.emplace_back(protocol::kAckFeature);
    session.send(JsonUtil::dumpQ(protocol::frameDocument(answer)));
    settleProvisional(session);
}

void RelayHub::settleProvisional(RelaySession &session)
{
    std::vector<qint64> delivered = std::exchange(session.provisional(), {});
    // A client that confirms keeps its frames stored until it does; for one that does not,
    // delivery is the end, unless another connection of the user still has to confirm them.
    if (session.mode() == RelaySession::Mode::Legacy && !hasAckSession(session.userId()))
        m_queue.remove(delivered);
}

void RelayHub::handleReceived(RelaySession &session, const FrameScan &frame)
{
    const std::optional<std::vector<std::string>> texts =
        frame.payloadTexts(protocol::ReceivedPayload::kIds, protocol::kMaxConfirmIds);
    if (!texts) {
        session.logRefusal(QStringLiteral("[Relay] Dropped a \"received\" frame without ids"));
        return;
    }
    QStringList ids; // those kept in the offline queue
    ids.reserve(qsizetype(texts->size()));
    for (const std::string &text : *texts) {
        const QString id = QString::fromStdString(text);
        InFlightFrames::Frame held;
        if (!m_inFlight.confirm(session.userId(), id, &held)) {
            ids.append(id);
            if (!m_remoteHeld.isEmpty()) {
                const auto origin = m_remoteHeld.constFind({session.userId(), id});
                if (origin != m_remoteHeld.cend()) {
                    m_peers->sendConfirmed(*origin, session.userId(), id);
                    m_remoteHeld.erase(origin);
                }
            }
        } else if (held.sender)
            acknowledge(*held.sender, id);
    }
    m_queue.confirm(session.userId(), ids);
}

void RelayHub::routeToUser(RelaySession &session, const FrameScan &frame, FrameType type)
{
    const QString to = QString::fromStdString(frame.to);
    const QList<RelaySession *> sessions = m_online.value(to);
    const QList<QByteArray> remote = m_peers->instancesOf(to);
    if (to.isEmpty() || (sessions.isEmpty() && remote.isEmpty() && !m_users.exists(to))) {
        session.logRefusal(QStringLiteral("[Relay] Dropped \"%1\" %2")
                               .arg(typeName(frame), to.isEmpty() ? QStringLiteral("without an addressee")
                                                                  : QStringLiteral("for an unknown user")));
        if (type == FrameType::ChatRelay)
            refuseChat(session, frame, "unknown-recipient");
        return;
    }
    Stamped stamped{frame.stamped(session.userIdUtf8()), {}};
    stamped.text = QString::fromStdString(stamped.utf8);
    if (type == FrameType::ChatRelay) {
        LazyId msgId(frame);
        const Delivery delivery = deliverKept(to, sessions, msgId, stamped, &session, true, remote);
        if (delivery == Delivery::Done)
            acknowledge(session, msgId.get());
        else if (delivery == Delivery::Lost)
            refuseChat(session, frame, lostReason());
        return;
    }
    if (type == FrameType::ReadReceipt) {
        // A receipt must not overtake the acks of the messages it covers: those of its addressee
        // still waiting for their confirmation are kept, and acknowledged, first.
        const QString &reader = session.userId();
        std::vector<InFlightFrames::Frame> covered = m_inFlight.take([&](const InFlightFrames::Frame &f) {
            return f.recipient == reader && f.sender && f.sender->userId() == to;
        });
        if (!covered.empty()) {
            keepHeld(std::move(covered));
            m_queue.database().commitBatch();
        }
    }
    // Signalling for someone who is away is simply lost.
    for (RelaySession *s : sessions) {
        if (s != &session)
            s->send(stamped.text);
    }
    if (!remote.isEmpty())
        sendRemote(remote, to, RemoteFrame::signal(std::move(stamped.utf8)));
}

void RelayHub::routeToGroup(RelaySession &session, const FrameScan &frame, FrameType type)
{
    const QString groupId = QString::fromStdString(frame.groupId.empty() ? frame.to : frame.groupId);
    const GroupRecord *group = m_groups.find(groupId);
    // Another instance may have made the group or added the sender since this one read it.
    if ((!group || !group->hasMember(session.userId())) && m_peers->active() && m_groups.reload(groupId))
        group = m_groups.find(groupId);
    if (!group || !group->hasMember(session.userId())) {
        session.logRefusal(QStringLiteral("[Relay] Dropped \"%1\" for a group the sender is not in").arg(typeName(frame)));
        if (type == FrameType::GroupChat)
            refuseChat(session, frame, "not-a-member");
        return;
    }
    Stamped stamped{frame.stamped(session.userIdUtf8()), {}};
    stamped.text = QString::fromStdString(stamped.utf8);
    if (type == FrameType::GroupChat) {
        LazyId msgId(frame);
        int recipients = 0;
        int lost = 0;
        for (const QString &member : group->members) {
            if (member == session.userId())
                continue;
            ++recipients;
            lost += deliverKept(member, m_online.value(member), msgId, stamped, &session, false,
                                m_peers->instancesOf(member)) == Delivery::Lost;
        }
        if (lost == 0 && session.mode() == RelaySession::Mode::Ack)
            acknowledge(session, msgId.get());
        else if (lost > 0 && lost == recipients) // reached nobody: sending it again would not help
            refuseChat(session, frame, lostReason());
        return;
    }
    for (const QString &member : group->members) {
        if (member == session.userId())
            continue;
        for (RelaySession *s : m_online.value(member))
            s->send(stamped.text);
        sendRemoteSignal(member, stamped);
    }
}

void RelayHub::refuseChat(RelaySession &session, const FrameScan &frame, const char *reason)
{
    // Only a frame that names its message is answered: the client marks that one failed.
    const QString id = messageId(frame);
    if (!id.isEmpty())
        session.sendError(reason, id);
}

const char *RelayHub::lostReason() const
{
    return m_queue.lastStoreFoundDiskFull() ? "storage-full" : "quota-full";
}

const QString &RelayHub::LazyId::get()
{
    if (!m_id)
        m_id = messageId(m_frame);
    return *m_id;
}

RelayHub::Delivery RelayHub::deliverKept(const QString &recipient, const QList<RelaySession *> &sessions,
                                         LazyId &msgId, const Stamped &frame, RelaySession *sender, bool mayHold,
                                         const QList<QByteArray> &remote)
{
    bool keep = false;
    bool settled = true; // every receiver has said whether it confirms
    bool replaying = false; // a receiver is still being sent its kept frames
    int receivers = 0;
    for (const RelaySession *s : sessions) {
        if (s == sender || s->isClosed())
            continue;
        ++receivers;
        keep = keep || s->mode() != RelaySession::Mode::Legacy;
        settled = settled && s->mode() != RelaySession::Mode::Undetermined;
        replaying = replaying || s->replaying();
    }
    // Offline: kept until delivered. Online: kept only for clients that confirm, and only when
    // there is an id to confirm; in memory while the confirmation is expected. A link whose
    // replay still runs gets the frame from the kept ones, after the older ones.
    // Links on other instances may confirm.
    const bool keptForHere = keep || replaying;
    receivers += int(remote.size());
    keep = keep || !remote.isEmpty();
    if (keep && msgId.get().isEmpty())
        keep = false;
    keep = keep || replaying;
    // Only a sender that is acknowledged, and so sends again what is not, may have its frame
    // held: a frame held by a server that dies is not lost.
    const bool hold = mayHold && keep && settled && !replaying && sender->mode() == RelaySession::Mode::Ack;
    if (hold) { // before sending: a link lost while writing keeps it at once
        m_inFlight.add({recipient, msgId.get(), frame.utf8, QPointer<RelaySession>(sender), InFlightFrames::Clock::now(),
                        sender->userId()});
        if (!m_inFlightSweep.isActive())
            m_inFlightSweep.start();
    }
    const qint64 seq =
        !hold && (receivers == 0 || keep) ? m_queue.store(sender->userId(), recipient, msgId.get(), frame.utf8) : 0;
    if (receivers == 0 && !seq) {
        sender->logRefusal(QStringLiteral("[Relay] Could not keep a frame for a user who is away (%1)")
                               .arg(m_queue.lastStoreFoundDiskFull() ? QStringLiteral("disk full")
                                                                     : QStringLiteral("share full")));
        return Delivery::Lost;
    }
    for (RelaySession *s : sessions) {
        if (s == sender || (seq && s->replaying()))
            continue;
        s->send(frame.text);
        if (seq && s->mode() == RelaySession::Mode::Undetermined)
            s->provisional().push_back(seq);
    }
    if (!remote.isEmpty()) {
        using Mode = RemoteFrame::Mode;
        sendRemote(remote, recipient,
                   RemoteFrame{hold ? Mode::Held : seq ? Mode::Kept : Mode::Signal, true, keptForHere, seq,
                               msgId.get(), sender->userId(), frame.utf8});
    }
    return hold ? Delivery::Held : Delivery::Done;
}

void RelayHub::keepHeld(std::vector<InFlightFrames::Frame> frames)
{
    if (frames.empty())
        return;
    const ServerDatabase::BatchScope batch(m_queue.database());
    for (const InFlightFrames::Frame &f : frames) {
        // A full share keeps nothing more: the frame was delivered, as to any online recipient.
        const qint64 seq = m_queue.store(f.senderId, f.recipient, f.msgId, f.utf8);
        if (f.sender)
            acknowledge(*f.sender, f.msgId);
        if (seq)
            sendKeptElsewhere(f, seq);
    }
}

void RelayHub::sweepInFlight()
{
    const auto due = InFlightFrames::Clock::now() - std::chrono::milliseconds(m_limits.confirmWaitMs);
    keepHeld(m_inFlight.take([&](const InFlightFrames::Frame &f) { return f.since <= due; }));
    if (m_inFlight.isEmpty())
        m_inFlightSweep.stop();
}

void RelayHub::acknowledge(RelaySession &session, const QString &msgId)
{
    if (session.mode() != RelaySession::Mode::Ack || msgId.isEmpty())
        return;
    if (!m_queue.database().batchOpen()) {
        session.send(JsonUtil::ackFrame(msgId));
        return;
    }
    // Stored in the open batch: confirmed once it is committed.
    for (auto &waiting : m_unackedBatch) {
        if (waiting.first == &session) {
            waiting.second.append(msgId);
            return;
        }
    }
    m_unackedBatch.append({QPointer<RelaySession>(&session), QStringList{msgId}});
}

void RelayHub::batchEnded(bool committed)
{
    // Not committed: no ack, so the senders send those messages again; on a full disk they
    // would only be undone again, so the senders hear why instead (and stop).
    const auto waiting = std::exchange(m_unackedBatch, {});
    if (!committed && m_queue.database().lastFailureWasFull()) {
        for (const auto &[session, ids] : waiting)
            for (const QString &id : ids)
                if (session)
                    session->sendError("storage-full", id);
    }
    if (!committed)
        return;
    for (const auto &[session, ids] : waiting) {
        for (const QString &id : ids) {
            if (session) // one frame per id, as when the ack goes out at once
                session->send(JsonUtil::ackFrame(id));
        }
    }
}

void RelayHub::sweepIdle()
{
    QList<RelaySession *> idle;
    for (const auto &list : std::as_const(m_online)) {
        for (RelaySession *s : list) {
            if (s->idleMs() > m_limits.idleTimeoutMs)
                idle.append(s);
        }
    }
    for (RelaySession *s : idle)
        s->abort(); // a silent peer may never answer a close handshake
}
