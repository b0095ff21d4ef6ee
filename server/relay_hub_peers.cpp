// The relay hub's side of several instances behind one address (RelayPeers): frames to and from
// the links of a user on other instances, their confirmations, and the presence and stale
// copies other instances tell of. Alone, none of this runs.
#include "relay_hub.h"

#include "group_store.h"
#include "offline_queue.h"
#include "server_database.h"
#include "user_store.h"

RelayHub::Profile RelayHub::profileOf(const QString &userId) const
{
    const auto it = m_profiles.constFind(userId);
    return it != m_profiles.cend() ? *it : m_remoteProfiles.value(userId);
}

void RelayHub::sendRemote(const QList<QByteArray> &instances, const QString &recipient, RemoteFrame frame)
{
    RelayPeers::Delivered undelivered;
    if (frame.mode == RemoteFrame::Mode::Held) {
        undelivered = [this, recipient, id = frame.msgId](bool delivered) {
            if (!delivered)
                keepUndelivered(recipient, id);
        };
    } else if (frame.mode == RemoteFrame::Mode::Signal && frame.chat) {
        // A chat frame without an id that another instance did not get is kept as for a user away.
        undelivered = [this, recipient, sender = frame.senderId, utf8 = frame.utf8](bool delivered) {
            if (!delivered)
                m_queue.store(sender, recipient, {}, utf8);
        };
    } // Kept: in the database already; signalling for a link that is gone is lost, as here
    for (const QByteArray &instance : instances)
        m_peers->sendFrame(instance, recipient, frame, undelivered);
}

void RelayHub::sendRemoteSignal(const QString &recipient, const Stamped &frame)
{
    const QList<QByteArray> remote = m_peers->instancesOf(recipient);
    if (!remote.isEmpty())
        sendRemote(remote, recipient, RemoteFrame::signal(frame.utf8));
}

void RelayHub::keepUndelivered(const QString &recipient, const QString &msgId)
{
    // Still held (not confirmed meanwhile by a link here): kept for the next connection.
    keepHeld(m_inFlight.take(
        [&](const InFlightFrames::Frame &f) { return f.recipient == recipient && f.msgId == msgId; }));
}

void RelayHub::sendKeptElsewhere(const InFlightFrames::Frame &frame, qint64 seq)
{
    const QList<QByteArray> remote = m_peers->instancesOf(frame.recipient);
    if (remote.isEmpty())
        return;
    sendRemote(remote, frame.recipient,
               RemoteFrame{RemoteFrame::Mode::Kept, true, hasAckSession(frame.recipient), seq, frame.msgId,
                           frame.senderId, frame.utf8});
}

void RelayHub::remoteConfirmed(const QString &recipient, const QString &msgId)
{
    InFlightFrames::Frame held;
    if (m_inFlight.confirm(recipient, msgId, &held) && held.sender)
        acknowledge(*held.sender, msgId);
}

void RelayHub::remoteFrame(const QByteArray &origin, const QString &recipient, const RemoteFrame &frame)
{
    const ServerDatabase::BatchScope batch(m_queue.database());
    const QList<RelaySession *> sessions = m_online.value(recipient);
    if (frame.chat)
        return remoteChat(origin, recipient, frame, sessions);
    // A read receipt must not overtake the acks its sender's instance confirmed before it: acks
    // still waiting for this turn's commit go out first.
    if (!m_unackedBatch.isEmpty())
        m_queue.database().commitBatch();
    const QString text = QString::fromStdString(frame.utf8);
    for (RelaySession *s : sessions)
        s->send(text);
}

void RelayHub::remoteChat(const QByteArray &origin, const QString &recipient, const RemoteFrame &frame,
                          const QList<RelaySession *> &sessions)
{
    using Mode = RemoteFrame::Mode;
    bool confirming = false; // a link here confirms what it gets
    bool unsettled = false;  // a link has not said yet, or is being sent its kept frames
    for (const RelaySession *s : sessions) {
        confirming = confirming || s->mode() == RelaySession::Mode::Ack;
        unsettled = unsettled || s->mode() == RelaySession::Mode::Undetermined || s->replaying();
    }
    qint64 seq = frame.mode == Mode::Kept ? frame.seq : 0;
    // The user left, or a link cannot take it live: kept here (the origin kept it already unless held).
    const bool keepHere = frame.mode != Mode::Kept && (sessions.isEmpty() || (unsettled && !frame.msgId.isEmpty()));
    if (keepHere)
        seq = m_queue.store(frame.senderId, recipient, frame.msgId, frame.utf8);
    const QString text = QString::fromStdString(frame.utf8);
    for (RelaySession *s : sessions) {
        if (seq && s->replaying())
            continue; // gets it from the kept frames, after the older ones
        s->send(text);
        if (seq && s->mode() == RelaySession::Mode::Undetermined)
            s->provisional().push_back(seq);
    }
    if (frame.mode == Mode::Kept && !frame.keptForOrigin && !sessions.isEmpty() && !confirming && !unsettled)
        m_queue.remove({seq}); // delivered to links that do not confirm: done, as for a link here
    if (frame.mode != Mode::Held)
        return;
    if (confirming && !keepHere) {
        m_remoteHeld.insert({recipient, frame.msgId}, origin); // the link's "received" tells the origin
        return;
    }
    // Kept here, or delivered to links that do not confirm: the origin may acknowledge once that is
    // on the disk.
    if (keepHere) {
        const quint64 failed = m_queue.database().failedBatches();
        m_queue.database().commitBatch();
        if (!seq || m_queue.database().failedBatches() != failed)
            return; // not kept: the origin keeps it when its wait is over
    }
    m_peers->sendConfirmed(origin, recipient, frame.msgId);
}

void RelayHub::remotePresence(const QString &userId, bool online)
{
    if (m_online.contains(userId))
        return; // this instance's own user: announced as its links come and go
    if (online) {
        const auto user = m_users.byId(userId);
        m_remoteProfiles.insert(userId, user ? Profile{user->username, user->avatarUrl} : Profile{});
    }
    m_onlineUsersFrame.clear();
    announcePresence(userId, online);
    if (!online)
        m_remoteProfiles.remove(userId);
}

void RelayHub::remoteGroupChanged(const QString &groupId)
{
    m_groups.reload(groupId);
}

void RelayHub::remoteProfileChanged(const QString &userId, const QString &avatarUrl)
{
    for (auto *profiles : {&m_profiles, &m_remoteProfiles}) {
        const auto it = profiles->find(userId);
        if (it != profiles->end()) {
            it->avatarUrl = avatarUrl;
            m_onlineUsersFrame.clear();
        }
    }
}

void RelayHub::peersResumed()
{
    // Frames for these users that could not cross while Redis was away were kept; a link whose
    // replay is over is sent those after the last one it was sent (clients drop copies by id).
    m_queue.recount();
    for (const QList<RelaySession *> &list : std::as_const(m_online)) {
        for (RelaySession *s : list) {
            if (!s->replaying() && !s->isClosed()) {
                s->startReplay();
                replayKept(*s);
            }
        }
    }
}
