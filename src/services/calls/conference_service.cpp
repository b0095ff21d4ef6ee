/*
 * Runs a group conference as a mesh, with one peer connection to each remote member. Received
 * frames are queued and handled one at a time: an accept makes this side offer to its sender, an
 * offer is answered, and answers and ICE candidates go to the participant's connection. While a
 * coroutine waits, the user may leave or a connection may be replaced, so the code checks again on
 * resuming: a QPointer for the service, m_epoch for the conference and _isCurrent for the
 * connection. Timers handle missing answers, delayed reconnects and the return to idle after
 * leaving.
 */
#include "services/calls/conference_service.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/ring_tone.h"
#include "platform/webrtc/webrtc_platform.h"
#include "protocol/relay_payloads_calls.h"
#include "protocol/relay_protocol.h"
#include "services/calls/call_signaling.h"
#include "services/calls/conference_signaling.h"
#include "services/calls/local_media.h"
#include "services/chat/relay_frames.h"

#include <QScopeGuard>

using Json = nlohmann::ordered_json;
using protocol::FrameType;

namespace {

const QString kDefaultGroupName = QStringLiteral("会议");

// Accepts null, so callers can pass a stream that was never acquired. The tracks are stopped
// first, which ends the capture, and then the stream is disposed.
void stopAndDispose(const MediaStreamPtr &stream)
{
    if (!stream)
        return;
    for (const MediaStreamTrackPtr &track : stream->getTracks())
        track->stop();
    stream->dispose();
}

void log(const QString &line)
{
    logLine(QStringLiteral("[Conference] ") + line);
}

} // namespace

ConferenceService::ConferenceService(WebRtcPlatform &platform, Ringer &ringtone, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_ringtone(ringtone)
    , m_timers(timers)
    , m_idleTimer(timers.create())
    , m_localRenderer(new VideoRenderer(this))
{
    m_configuration = Json::object();
    m_configuration["iceServers"] = Json::array();
    m_idleTimer->setCallback([this] {
        // joinConference may have moved the state on during the delay; a conference that is
        // joining or active must not be set back to idle.
        if (m_conferenceState == ConferenceState::Ended) {
            m_conferenceState = ConferenceState::Idle;
            notify();
        }
    });
}

ConferenceService::~ConferenceService()
{
    // Stops the timers and disposes the streams while the members they use still exist; the timer
    // callbacks hold a plain this.
    _cleanup();
}

void ConferenceService::setPeerConnectionConfiguration(Json configuration)
{
    // Used when a connection is created, so existing connections keep the configuration they were
    // made with.
    m_configuration = std::move(configuration);
}

Json ConferenceService::mediaConstraints(ConferenceMode mode)
{
    Json constraints = Json::object();
    constraints["audio"] = true;
    if (mode == ConferenceMode::Audio) {
        constraints["video"] = false;
        return constraints;
    }
    Json width = Json::object();
    // Ideal values are wishes: a camera that lacks 640 by 480 still opens at another size, where
    // exact values could make the request fail.
    width["ideal"] = 640;
    Json height = Json::object();
    height["ideal"] = 480;
    Json camera = Json::object();
    camera["width"] = width;
    camera["height"] = height;
    constraints["video"] = camera;
    return constraints;
}

Json ConferenceService::offerConstraints(ConferenceMode mode)
{
    return LocalMedia::offerConstraints(mode == ConferenceMode::Video);
}

// ---- set-up ---------------------------------------------------------------------------------

int ConferenceService::answerTimeoutFrom(const PreferencesStore &prefs)
{
    bool ok = false;
    // A missing entry or text that is not a number leaves ok false. "2500" gives 2500, while "0",
    // "-5" and "abc" give the default.
    const int ms = prefs.value(QStringLiteral("media/confAnswerTimeoutMs")).value_or(QString()).toInt(&ok);
    return ok && ms > 0 ? ms : kDefaultAnswerTimeoutMs;
}

QCoro::Task<> ConferenceService::initialize(ChatService &chat)
{
    // Already set up: the other overload then returns at once. Making a new m_ownSignaling here
    // could destroy the object that m_signaling points to.
    if (m_signaling)
        return initialize(*m_signaling);
    m_ownSignaling = std::make_unique<ChatConferenceSignaling>(chat);
    return initialize(*m_ownSignaling);
}

QCoro::Task<> ConferenceService::initialize(ConferenceSignaling &signaling)
{
    if (m_signaling)
        co_return;
    // Only the address is kept, so the signalling object has to outlive its use here.
    m_signaling = &signaling;
    m_localRenderer->initialize();
    m_signalSubscription = connect(&signaling, &ConferenceSignaling::confSignal, this, &ConferenceService::_handleSignal);
}

void ConferenceService::_runDetached(QCoro::Task<> task, QString what)
{
    // The task and label are parameters, not captures: parameters live in the coroutine frame,
    // whereas captures would die with the temporary lambda at the first suspension. The returned
    // task is dropped on purpose and the coroutine runs on, with its exceptions logged because no
    // caller is left to receive them.
    [](QCoro::Task<> t, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            log(label + QStringLiteral(" error: ") + errorText(e));
        }
    }(std::move(task), std::move(what));
}

// ---- the user's operations ------------------------------------------------------------------

QCoro::Task<> ConferenceService::startConference(QString groupId, QString groupName, ConferenceMode mode)
{
    // After a leave the state is Ended until the idle timer fires, so a new start has no effect
    // during that delay.
    if (m_conferenceState != ConferenceState::Idle)
        co_return;
    m_groupId = groupId;
    m_groupName = groupName;
    m_mode = mode;
    m_conferenceState = ConferenceState::Inviting;
    m_isFrontCamera = true;
    notify();
    // The invitation goes out before the devices open, so the members need not wait for a camera
    // or a permission prompt.
    if (m_signaling)
        m_signaling->sendConfInvite(groupId, groupName, nameOf(mode));
    // (Not inside the condition: GCC 12 mishandles a co_await there.)
    const bool kept = co_await _acquireLocalMedia();
    // False means that the service is gone or the conference was left, so no member may be
    // touched. A failed capture still gives true, and the conference goes on without local media.
    if (!kept)
        co_return;
    m_conferenceState = ConferenceState::Active;
    notify();
}

QCoro::Task<> ConferenceService::joinConference(QString groupId, QString groupName, ConferenceMode mode)
{
    m_groupId = groupId;
    m_groupName = groupName;
    m_mode = mode;
    m_conferenceState = ConferenceState::Joining;
    m_isFrontCamera = true;
    m_pendingInviteGroupId.reset();
    m_pendingInviteGroupName.reset();
    m_pendingInviterName.reset();
    m_pendingInviteMode = ConferenceMode::Video;
    notify();
    _stopRingtone();
    const bool kept = co_await _acquireLocalMedia();
    if (!kept)
        co_return;
    m_conferenceState = ConferenceState::Active;
    notify();
    // Sent last because it draws offers from the other members: _onConfOffer ignores them until
    // the state is Active, and _createPC adds local tracks only if the stream is already there.
    _sendAccept();
}

void ConferenceService::declineInvite()
{
    // Declining is local: it sends no frame. The state needs no change, since a pending invitation
    // leaves it Idle.
    _stopRingtone();
    m_pendingInviteGroupId.reset();
    m_pendingInviteGroupName.reset();
    m_pendingInviterName.reset();
    notify();
}

QCoro::Task<> ConferenceService::rejoinConference()
{
    // _cleanup resets both, so there is nothing to rejoin once the user has left.
    if (!m_groupId || !m_groupName)
        co_return;
    m_connectionLost = false;
    for (auto &[id, participant] : m_participants)
        participant->dispose();
    m_participants.clear();
    // After a lost connection the local stream is normally still running and is used again; the
    // devices open only if there is none.
    if (!m_localStream) {
        const bool kept = co_await _acquireLocalMedia();
        if (!kept)
            co_return;
    }
    m_conferenceState = ConferenceState::Active;
    notify();
    _sendAccept();
}

void ConferenceService::_sendAccept()
{
    if (m_signaling && m_groupId)
        m_signaling->sendConfAccept(*m_groupId);
}

void ConferenceService::leaveConference()
{
    // Has to come before _cleanup, which resets m_groupId.
    if (m_groupId && m_signaling)
        m_signaling->sendConfLeave(*m_groupId);
    _cleanup();
    m_conferenceState = ConferenceState::Ended;
    notify();
    m_idleTimer->start(kIdleAfterLeaveMs);
}

void ConferenceService::toggleMute()
{
    // The flag is kept even without a stream; _acquireLocalMedia applies it to the tracks it gets
    // later.
    m_isMuted = !m_isMuted;
    LocalMedia::setEnabled(m_localStream, TrackKind::Audio, !m_isMuted);
    notify();
}

void ConferenceService::toggleCamera()
{
    m_isCameraOff = !m_isCameraOff;
    LocalMedia::setEnabled(m_localStream, TrackKind::Video, !m_isCameraOff);
    notify();
}

QCoro::Task<> ConferenceService::switchCamera()
{
    QPointer<ConferenceService> self(this);
    const bool switched = co_await LocalMedia::switchCamera(m_localStream);
    // The flag flips only after a successful switch, so it keeps matching the camera in use.
    if (!self || !switched)
        co_return;
    m_isFrontCamera = !m_isFrontCamera;
    notify();
}

void ConferenceService::dispose()
{
    _cleanup();
    // From here on no frame can enter the queue and start new work on the disposed service.
    QObject::disconnect(m_signalSubscription);
    m_ringtone.stop();
    m_localRenderer->dispose();
}

// ---- received frames ------------------------------------------------------------------------

void ConferenceService::_handleSignal(const Json &frame)
{
    // Queued first, then a run is started. If another run is suspended in the middle of a frame,
    // the new one returns at once and the older loop picks this frame up.
    m_signalQueue.append(frame);
    _runDetached(_processNextSignal(), QStringLiteral("Signal queue"));
}

QCoro::Task<> ConferenceService::_processNextSignal()
{
    // One loop at a time keeps the frames in order. Otherwise a handler waiting on an offer could
    // be overtaken by the ICE candidates that follow it.
    if (m_processingSignals || m_signalQueue.isEmpty())
        co_return;
    QPointer<ConferenceService> self(this);
    m_processingSignals = true;
    while (!m_signalQueue.isEmpty()) {
        const Json frame = m_signalQueue.takeFirst();
        // Caught for each frame, so that one bad frame does not stop the queue or leave
        // m_processingSignals set.
        try {
            co_await _handleSignalImpl(frame);
        } catch (const std::exception &e) {
            if (self)
                log(QStringLiteral("Signal handling error: ") + errorText(e));
        }
        // The queue and the flag went with the service, so neither may be read or reset.
        if (!self)
            co_return;
    }
    m_processingSignals = false;
}

QCoro::Task<> ConferenceService::_handleSignalImpl(Json frame)
{
    const QString from = relay::fromOf(frame);
    const QString groupId = relay::groupIdOf(frame).value_or(QString());
    const auto typeIt = frame.find("type");
    const std::optional<FrameType> type = typeIt != frame.end() && typeIt->is_string()
                                              ? protocol::frameTypeOf(QString::fromStdString(typeIt->get<std::string>()))
                                              : std::nullopt;
    // A frame counts only if its group is known, its sender belongs to that group and its type is
    // recognised. Without a group id the look-up uses an empty string.
    const ChatGroup *group = m_signaling ? m_signaling->group(groupId) : nullptr;
    if (!group || !group->members.contains(from) || !type)
        co_return;
    // These two come before the check for the current group: an invitation arrives when there is
    // usually no conference yet, and _onConfAccept compares the group itself.
    switch (*type) {
    case FrameType::ConfInvite: _onConfInvite(from, groupId, relay::payloadOf(frame)); co_return;
    case FrameType::ConfAccept: _onConfAccept(from, groupId); co_return;
    default: break;
    }
    // The remaining types concern existing connections and therefore must belong to the conference
    // that is running.
    if (!m_groupId || groupId != *m_groupId)
        co_return;
    switch (*type) {
    case FrameType::ConfLeave: _removePeer(from); break;
    case FrameType::ConfOffer: co_await _onConfOffer(from, relay::payloadObject(frame)); break;
    case FrameType::ConfAnswer: co_await _onConfAnswer(from, relay::payloadObject(frame)); break;
    case FrameType::ConfIce: co_await _onConfIce(from, relay::payloadObject(frame)); break;
    default: break;
    }
}

void ConferenceService::_onConfInvite(const QString &sender, const QString &groupId, const Json &payload)
{
    // With the connection lost, an invitation to the same group is taken as a chance to reconnect,
    // without ringing or asking the user.
    if (m_conferenceState == ConferenceState::Active && m_groupId == groupId && m_connectionLost) {
        _runDetached(rejoinConference(), QStringLiteral("Rejoin"));
        return;
    }
    // In a conference, or in the short Ended phase after one, an invitation is dropped and does
    // not ring.
    if (m_conferenceState != ConferenceState::Idle)
        return;
    QString groupName = kDefaultGroupName;
    ConferenceMode mode = ConferenceMode::Video;
    if (payload.is_object()) {
        const protocol::ConfInvitePayload invite = protocol::ConfInvitePayload::read(payload);
        if (invite.groupName)
            groupName = QString::fromStdString(*invite.groupName);
        if (invite.mode)
            mode = conferenceModeNamed(QString::fromStdString(*invite.mode));
    }
    m_pendingInviteGroupId = groupId;
    m_pendingInviteGroupName = groupName;
    m_pendingInviteMode = mode;
    m_pendingInviterName = peerDisplayName(m_signaling ? m_signaling->contact(sender) : nullptr, sender);
    _playRingtone();
    notify();
}

void ConferenceService::_onConfAccept(const QString &sender, const QString &groupId)
{
    // A sender who already has a participant is being connected or is connected, so a repeated
    // accept does not cause a second offer.
    if (m_conferenceState != ConferenceState::Active || m_groupId != groupId || _participantOf(sender))
        return;
    if (m_connectionLost) {
        m_connectionLost = false;
        notify();
    }
    // Detached so that the signal queue does not wait for the offer. Frames from the same member
    // can therefore be handled meanwhile, which is why _initiateConnectionTo checks for a
    // participant again.
    _runDetached(_initiateConnectionTo(sender), QStringLiteral("Offer to ") + sender);
}

void ConferenceService::_removePeer(const QString &sender)
{
    // Taken from the list before it is disposed: signals that the closing connection still sends
    // fail _isCurrent and are ignored.
    if (const ParticipantPtr participant = _takeParticipant(sender)) {
        participant->dispose();
        notify();
    }
}

QCoro::Task<> ConferenceService::_onConfOffer(QString sender, Json payload)
{
    if (m_conferenceState != ConferenceState::Active)
        co_return;
    QPointer<ConferenceService> self(this);
    ParticipantPtr participant = _participantOf(sender);
    if (!participant) {
        participant = co_await _newParticipant(sender);
        if (!participant)
            co_return;
        // A detached offer may have inserted a participant for this sender during the wait. The
        // listed one wins, so a member never gets two entries here.
        if (const ParticipantPtr made = _participantOf(sender)) {
            participant->dispose();
            participant = made;
        } else {
            _insertParticipant(sender, participant);
        }
    }

    // Glare: both sides offered at once (ours set, or still being made). The greater user id
    // keeps its offer; the other starts again on a fresh connection, there being no rollback.
    if (participant->peerConnection) {
        try {
            if (participant->makingOffer || participant->peerConnection->signalingState() == SignalingState::HaveLocalOffer) {
                const QString own = m_signaling ? m_signaling->currentUserId().value_or(QString()) : QString();
                // Both sides compare the same two ids and reach opposite results. Between "alice"
                // and "bob", bob finds "bob" > "alice" and ignores the offer, while alice drops
                // her own and answers his. Without an own id the string is empty and this side
                // gives way.
                if (own > sender) {
                    log(QStringLiteral("Glare: ignoring offer from ") + sender + QStringLiteral(" (we have priority)"));
                    co_return;
                }
                log(QStringLiteral("Glare: rolling back our offer, accepting from ") + sender);
                participant->dropConnection();
                // Frames are handled in order, so what is buffered came before this offer and does
                // not belong to it.
                participant->pendingCandidates.clear();
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("Glare check error: ") + errorText(e));
            participant->dropConnection();
        }
    }
    // A connection that survived the check is used again, so a later offer renegotiates it instead
    // of replacing it.
    if (!participant->peerConnection)
        participant->peerConnection = _createPC(sender);

    const PeerConnectionPtr pc = participant->peerConnection;
    // Asked after each wait. self is tested first because _isCurrent reads members; the second
    // half notices that the participant was removed or its connection replaced.
    const auto current = [&] { return self && _isCurrent(sender, pc.get()); };
    try {
        co_await pc->setRemoteDescription(SessionDescription::fromJson(payload));
        if (!current())
            co_return;
        // Candidates can be added only after the remote description, so the buffer is emptied
        // between setting it and answering.
        co_await participant->flushCandidates();
        if (!current())
            co_return;
        const SessionDescription answer = co_await pc->createAnswer();
        if (!current())
            co_return;
        co_await pc->setLocalDescription(answer);
        if (!current())
            co_return;
        if (m_signaling && m_groupId)
            m_signaling->sendConfAnswer(sender, *m_groupId, answer.toJson());
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        log(QStringLiteral("Error handling offer from ") + sender + QStringLiteral(": ") + errorText(e));
        // The participant stays listed without a connection, so the sender's next offer starts on
        // a fresh one. A connection that has been replaced meanwhile is left alone.
        if (_isCurrent(sender, pc.get()))
            participant->dropConnection();
    }
    notify();
}

QCoro::Task<> ConferenceService::_onConfAnswer(QString sender, Json payload)
{
    const ParticipantPtr participant = _participantOf(sender);
    if (!participant || !participant->peerConnection)
        co_return;
    QPointer<ConferenceService> self(this);
    const PeerConnectionPtr pc = participant->peerConnection;
    try {
        co_await pc->setRemoteDescription(SessionDescription::fromJson(payload));
        // The answer may have been applied to a connection that was dropped during the wait;
        // flushing would then mark the new connection's description as set too early.
        if (!self || !_isCurrent(sender, pc.get()))
            co_return;
        co_await participant->flushCandidates();
    } catch (const std::exception &e) {
        if (self)
            log(QStringLiteral("Error handling answer from ") + sender + QStringLiteral(": ") + errorText(e));
    }
}

QCoro::Task<> ConferenceService::_onConfIce(QString sender, Json payload)
{
    const ParticipantPtr participant = _participantOf(sender);
    if (!participant)
        co_return;
    QPointer<ConferenceService> self(this);
    try {
        // The participant decides between adding the candidate now and buffering it, so candidates
        // that come before the answer are kept.
        co_await participant->addIceCandidate(IceCandidate::fromJson(payload));
    } catch (const std::exception &e) {
        if (self)
            log(QStringLiteral("Error adding ICE from ") + sender + QStringLiteral(": ") + errorText(e));
    }
}

// ---- connections ----------------------------------------------------------------------------

QCoro::Task<> ConferenceService::_initiateConnectionTo(QString member)
{
    QPointer<ConferenceService> self(this);
    const ParticipantPtr participant = co_await _newParticipant(member);
    if (!participant)
        co_return;
    if (_participantOf(member)) {
        // Another step made one meanwhile (an offer from the member, say).
        participant->dispose();
        co_return;
    }
    // Listed before the offer is made, so that an offer from the member in the meantime finds this
    // participant and is treated as glare.
    _insertParticipant(member, participant);
    participant->peerConnection = _createPC(member);
    const PeerConnectionPtr pc = participant->peerConnection;
    {
        // Until setLocalDescription completes, signalingState() does not yet report
        // HaveLocalOffer; this flag covers that gap for the glare check.
        participant->makingOffer = true;
        // Lowers the flag on each way out, exceptions and early returns included. The captured
        // shared pointer keeps the participant alive until then.
        const auto made = qScopeGuard([participant] { participant->makingOffer = false; });
        const SessionDescription offer = co_await pc->createOffer(offerConstraints(m_mode));
        if (!self || !_isCurrent(member, pc.get()))
            co_return;
        co_await pc->setLocalDescription(offer);
        if (!self || !_isCurrent(member, pc.get()))
            co_return;
        if (m_signaling && m_groupId)
            m_signaling->sendConfOffer(member, *m_groupId, offer.toJson());
    }
    // If no answer comes, for instance because the member has gone offline, this timer removes the
    // participant again.
    _awaitAnswer(member, pc);
    notify();
}

void ConferenceService::_awaitAnswer(const QString &member, const PeerConnectionPtr &pc)
{
    if (const std::shared_ptr<Timer> earlier = m_answerTimers.take(member))
        earlier->stop();
    const std::shared_ptr<Timer> timer(m_timers.create());
    // A weak pointer, so that a waiting timer does not keep a dropped connection alive.
    timer->setCallback([this, member, weak = std::weak_ptr<PeerConnection>(pc)] { _onAnswerTimeout(member, weak); });
    m_answerTimers.insert(member, timer);
    timer->start(m_answerTimeoutMs);
}

void ConferenceService::_onAnswerTimeout(const QString &member, const std::weak_ptr<PeerConnection> &weak)
{
    m_answerTimers.remove(member);
    const PeerConnectionPtr pc = weak.lock();
    // Covers a timer that outlived its purpose: the connection is gone, the member has a newer
    // one, or the conference is no longer active.
    if (!pc || !_isCurrent(member, pc.get()) || m_conferenceState != ConferenceState::Active)
        return;
    try {
        // Once the answer is applied the state leaves HaveLocalOffer, and the time-out has nothing
        // to do.
        if (pc->signalingState() != SignalingState::HaveLocalOffer)
            return;
    } catch (const std::exception &) {
        // A connection that cannot say is dropped like one that never answered.
    }
    log(QStringLiteral("No answer from ") + member + QStringLiteral(", dropping"));
    _cancelReconnect(member);
    _removePeer(member);
    // With nobody left the conference stays Active but counts as lost, which lets an invitation or
    // an accept for this group revive it.
    if (m_participants.empty()) {
        m_connectionLost = true;
        notify();
    }
}

PeerConnectionPtr ConferenceService::_createPC(const QString &member)
{
    const PeerConnectionPtr pc = m_platform.createPeerConnection(m_configuration, Json::object());
    // The handlers capture a plain pointer: a shared one would be stored inside the connection it
    // owns, and the connection would never be freed.
    PeerConnection *raw = pc.get();
    connect(raw, &PeerConnection::iceCandidate, this, [this, member, raw](const IceCandidate &candidate) {
        // A replaced connection can still emit. Its candidates belong to a negotiation the member
        // no longer has, so they are not sent.
        if (_isCurrent(member, raw) && m_groupId && m_signaling)
            m_signaling->sendConfIce(member, *m_groupId, candidate.toJson());
    });
    connect(raw, &PeerConnection::iceConnectionStateChanged, this, [this, member, raw](IceConnectionState state) {
        log(QStringLiteral("ICE state for ") + member + QStringLiteral(": ") + nameOf(state));
        if (_isCurrent(member, raw))
            _onIceState(member, state);
    });
    connect(raw, &PeerConnection::connectionStateChanged, this, [member](PeerConnectionState state) {
        log(QStringLiteral("Connection state for ") + member + QStringLiteral(": ") + nameOf(state));
    });
    // Both this signal and addStream lead to _onRemoteStream; if both report the same stream, it
    // is simply set again.
    connect(raw, &PeerConnection::track, this,
            [this, member, raw](const MediaStreamTrackPtr &, const QList<MediaStreamPtr> &streams) {
                log(QStringLiteral("onTrack from %1, streams: %2").arg(member).arg(streams.size()));
                if (!streams.isEmpty() && _isCurrent(member, raw))
                    _onRemoteStream(member, streams.first());
            });
    connect(raw, &PeerConnection::addStream, this, [this, member, raw](const MediaStreamPtr &stream) {
        log(QStringLiteral("onAddStream from ") + member);
        if (_isCurrent(member, raw))
            _onRemoteStream(member, stream);
    });
    try {
        // Without local tracks an offer would ask for no media at all. Receive-only transceivers
        // let a member without microphone or camera still hear and, in video mode, see the others.
        if (!m_localStream) {
            pc->addTransceiver(TrackKind::Audio, TransceiverDirection::RecvOnly);
            if (m_mode == ConferenceMode::Video)
                pc->addTransceiver(TrackKind::Video, TransceiverDirection::RecvOnly);
        } else {
            for (const MediaStreamTrackPtr &track : m_localStream->getTracks())
                pc->addTrack(track, m_localStream);
        }
    } catch (...) {
        // The caller has not received the connection yet, so nobody else could close it.
        pc->close();
        throw;
    }
    return pc;
}

void ConferenceService::_onRemoteStream(const QString &member, const MediaStreamPtr &stream)
{
    if (const ParticipantPtr participant = _participantOf(member)) {
        participant->showStream(stream);
        notify();
    }
}

void ConferenceService::_onIceState(const QString &member, IceConnectionState state)
{
    // Disconnected often heals by itself and gets a delay, which Connected cancels. Failed does
    // not, so the connection is rebuilt at once.
    if (state == IceConnectionState::Disconnected)
        _scheduleReconnect(member);
    else if (state == IceConnectionState::Failed)
        _runDetached(_reconnectPeer(member), QStringLiteral("Reconnect to ") + member);
    else if (state == IceConnectionState::Connected)
        _cancelReconnect(member);
}

// ---- reconnection ---------------------------------------------------------------------------

void ConferenceService::_scheduleReconnect(const QString &member)
{
    // Replaces a waiting timer, so repeated disconnects start the delay afresh and lead to one
    // attempt.
    _cancelReconnect(member);
    const std::shared_ptr<Timer> timer(m_timers.create());
    timer->setCallback([this, member] {
        // Looked up when the timer fires, since the member may have left or the conference ended
        // during the delay.
        const ParticipantPtr participant = _participantOf(member);
        if (m_conferenceState == ConferenceState::Active && participant && participant->peerConnection)
            _runDetached(_reconnectPeer(member), QStringLiteral("Reconnect to ") + member);
    });
    m_reconnectTimers.insert(member, timer);
    timer->start(kReconnectDelayMs);
}

void ConferenceService::_cancelReconnect(const QString &member)
{
    if (const std::shared_ptr<Timer> timer = m_reconnectTimers.take(member))
        timer->stop();
}

QCoro::Task<> ConferenceService::_reconnectPeer(QString member)
{
    _cancelReconnect(member);
    log(QStringLiteral("Attempting to reconnect with ") + member);
    // The old participant is removed entirely and a new one is built; _initiateConnectionTo gives
    // up if the member is still listed.
    if (const ParticipantPtr participant = _takeParticipant(member)) {
        participant->dispose();
        notify();
    }
    if (m_conferenceState != ConferenceState::Active || !m_groupId)
        co_return;
    // Tested after the removal. With A and B connected and A failing, B remains and A gets a new
    // offer; with A alone, the list is empty and the conference is marked lost.
    if (m_participants.empty()) {
        // Nobody is left to offer to: the screens offer rejoining.
        m_connectionLost = true;
        notify();
        co_return;
    }
    co_await _initiateConnectionTo(member);
}

// ---- local media and the ring ---------------------------------------------------------------

QCoro::Task<bool> ConferenceService::_acquireLocalMedia()
{
    QPointer<ConferenceService> self(this);
    // Remembers which conference asked for the devices. If it is 4 here and the user leaves during
    // the wait, _cleanup makes it 5, and the stream that then arrives is released, even if another
    // conference has begun.
    const quint64 epoch = m_epoch;
    const ConferenceMode mode = m_mode;
    MediaStreamPtr stream;
    QString failure;
    try {
        stream = co_await m_platform.getUserMedia(mediaConstraints(mode));
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self || epoch != m_epoch) {
        // Left (or cleaned up) while the devices opened: the capture is not kept.
        stopAndDispose(stream);
        co_return false;
    }
    // Not fatal: the user takes part without sending, and _createPC falls back to receive-only
    // transceivers.
    if (!stream) {
        log(QStringLiteral("Failed to acquire media: ") + failure);
        m_isCameraOff = true;
        notify();
        co_return true;
    }
    // Releases an earlier capture, but not when the platform has returned the same stream again.
    if (m_localStream && m_localStream != stream)
        stopAndDispose(m_localStream);
    m_localStream = stream;
    // The user may have muted while the devices were opening, so the tracks take over the current
    // flags.
    for (const MediaStreamTrackPtr &track : stream->getAudioTracks())
        track->setEnabled(!m_isMuted);
    if (mode == ConferenceMode::Audio) {
        m_isCameraOff = true;
    } else {
        for (const MediaStreamTrackPtr &track : stream->getVideoTracks())
            track->setEnabled(!m_isCameraOff);
        m_localRenderer->setSrcObject(stream);
    }
    notify();
    co_return true;
}

void ConferenceService::_playRingtone()
{
    try {
        // Stopped first, so a second invitation starts the tone anew. A failure is logged and the
        // invitation still shows, silently.
        m_ringtone.stop();
        m_ringtone.start(); // plays the asset in a loop until stopped
    } catch (const std::exception &e) {
        ringtoneFailed(errorText(e));
    }
}

void ConferenceService::ringtoneFailed(const QString &error)
{
    log(QStringLiteral("Ringtone error: ") + error);
}

void ConferenceService::_stopRingtone()
{
    m_ringtone.stop();
}

void ConferenceService::_cleanup()
{
    // Raised first, so that waiting coroutines see that their conference is over. The state, the
    // idle timer and the signal queue are left to the callers, since leaving, disposing and
    // destruction need different things there.
    ++m_epoch;
    stopAndDispose(m_localStream);
    m_localStream.reset();
    m_localRenderer->setSrcObject(nullptr);
    for (auto &[id, participant] : m_participants)
        participant->dispose();
    m_participants.clear();
    m_isMuted = false;
    m_isCameraOff = false;
    m_connectionLost = false;
    // Iterates over pointers because a braced list of the maps themselves would copy both. The
    // timers are stopped before they are released, in case something else still holds one.
    for (const auto *timers : {&m_reconnectTimers, &m_answerTimers})
        for (const std::shared_ptr<Timer> &timer : *timers)
            timer->stop();
    m_reconnectTimers.clear();
    m_answerTimers.clear();
    m_groupId.reset();
    m_groupName.reset();
    m_pendingInviteGroupId.reset();
    m_pendingInviteGroupName.reset();
    m_pendingInviterName.reset();
    m_mode = ConferenceMode::Video;
    m_pendingInviteMode = ConferenceMode::Video;
    _stopRingtone();
}

// ---- participants ---------------------------------------------------------------------------

QCoro::Task<ConferenceService::ParticipantPtr> ConferenceService::_newParticipant(QString member)
{
    QPointer<ConferenceService> self(this);
    // The participant returned is not listed yet: the caller must insert or dispose it. Null means
    // that the service or the conference ended during the wait, and the participant was already
    // disposed here.
    const quint64 epoch = m_epoch;
    const ChatUser *contact = m_signaling ? m_signaling->contact(member) : nullptr;
    auto participant = std::make_shared<ConferenceParticipant>(peerDisplayName(contact, member),
                                                               contact ? contact->avatarUrl : std::nullopt);
    co_await participant->initRenderer();
    if (!self || epoch != m_epoch) {
        participant->dispose();
        co_return ParticipantPtr();
    }
    co_return participant;
}

void ConferenceService::_insertParticipant(const QString &member, ParticipantPtr participant)
{
    // Does not look for duplicates; callers check _participantOf immediately before, with no wait
    // in between.
    m_participants.emplace_back(member, std::move(participant));
}

ConferenceService::ParticipantPtr ConferenceService::_takeParticipant(const QString &member)
{
    for (auto it = m_participants.begin(); it != m_participants.end(); ++it) {
        if (it->first == member) {
            // Moved out before the erase, so the caller receives the participant alive and decides
            // when to dispose it.
            ParticipantPtr participant = std::move(it->second);
            m_participants.erase(it);
            return participant;
        }
    }
    return nullptr;
}

ConferenceService::ParticipantPtr ConferenceService::_participantOf(const QString &member) const
{
    for (const auto &[id, participant] : m_participants)
        if (id == member)
            return participant;
    return nullptr;
}

ConferenceParticipant *ConferenceService::participant(const QString &userId) const
{
    // A borrowed pointer: the list owns the participant, so do not keep it across a change of
    // members.
    return _participantOf(userId).get();
}

bool ConferenceService::_isCurrent(const QString &member, const PeerConnection *pc) const
{
    const ParticipantPtr participant = _participantOf(member);
    // Compares identity, so an older connection of the same member does not count, and neither
    // does null.
    return pc && participant && participant->peerConnection.get() == pc;
}

QStringList ConferenceService::participantIds() const
{
    QStringList ids;
    for (const auto &[id, participant] : m_participants)
        ids.append(id);
    // In the order the members were added; a reconnected member moves to the end.
    return ids;
}
