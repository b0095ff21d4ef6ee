/*
 * Runs a one-to-one call from invitation to hang-up, driven by user actions, relay frames,
 * call-kit callbacks and peer connection events. Call frames move the call state, while offer,
 * answer and candidate frames feed the peer connection. An offer or candidate that comes too early
 * is queued until the call is answered. Since the coroutines can resume after the call has changed
 * or the service is gone, they check a QPointer and then the connection or the epoch before
 * touching members again. Endings go through one sequence, which releases the call, shows Ended
 * and falls back to Idle after a delay.
 */
#include "services/calls/webrtc_service.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "core/logging.h"
#include "platform/wake_lock.h"
#include "platform/webrtc/webrtc_platform.h"
#include "protocol/relay_payloads_calls.h"
#include "protocol/relay_protocol.h"
#include "services/calls/call_signaling.h"
#include "services/calls/callkit_service.h"
#include "services/calls/local_media.h"
#include "services/chat/relay_frames.h"

using Json = nlohmann::ordered_json;
using protocol::FrameType;

namespace {

QString textOf(const Json &frame, const char *key)
{
    // find gives end() on a JSON value that is not an object, so a malformed frame reads as empty
    // text and does not throw.
    const auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

void stopAndDispose(const MediaStreamPtr &stream)
{
    if (!stream)
        return;
    for (const MediaStreamTrackPtr &track : stream->getTracks())
        track->stop();
    stream->dispose();
}

// A frame's payload object: a JSON text is decoded, an object is taken as it is.
Json payloadObject(const Json &frame)
{
    const Json payload = relay::payloadOf(frame);
    // Text, arrays and null become an empty object, so the payload readers are handed an object in
    // every case.
    return payload.is_object() ? payload : Json::object();
}

} // namespace

WebRTCService::WebRTCService(WebRtcPlatform &platform, CallKitService &callKit, WakeLock &wakeLock,
                             TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_callKit(callKit)
    , m_wakeLock(wakeLock)
    , m_idleTimer(timers.create())
    , m_audioRouteTimer(timers.create())
    , m_localRenderer(new VideoRenderer(this))
    , m_remoteRenderer(new VideoRenderer(this))
{
    m_configuration = Json::object();
    m_configuration["iceServers"] = Json::array();
    // The state is checked because a new call may begin during the delay: if a call ends at 0 ms
    // and an invitation arrives at 400 ms, the state is Ringing when the timer fires at 1000 ms
    // and must stay so.
    m_idleTimer->setCallback([this] {
        if (m_callState == CallState::Ended) {
            m_callState = CallState::Idle;
            notify();
        }
    });
    // Reads the speaker flag when it fires, not when it was started, so a switch the user made in
    // between is kept.
    m_audioRouteTimer->setCallback([this] {
        if (m_callState == CallState::Connected)
            _setSpeakerphone(m_isSpeakerOn, false);
    });
}

WebRTCService::~WebRTCService()
{
    _cleanup();
}

void WebRTCService::setPeerConnectionConfiguration(Json configuration)
{
    // Takes effect at the next _createPC; a connection that already exists keeps the configuration
    // it was made with.
    m_configuration = std::move(configuration);
}

Json WebRTCService::mediaConstraints(bool video)
{
    Json constraints = Json::object();
    constraints["audio"] = true;
    if (!video) {
        constraints["video"] = false;
        return constraints;
    }
    Json width = Json::object();
    // "ideal" states a wish, not a condition: a camera without 1280x720 still opens, at a size it
    // supports.
    width["ideal"] = 1280;
    Json height = Json::object();
    height["ideal"] = 720;
    Json camera = Json::object();
    camera["facingMode"] = "user";
    camera["width"] = width;
    camera["height"] = height;
    constraints["video"] = camera;
    return constraints;
}

Json WebRTCService::offerConstraints(bool video)
{
    return LocalMedia::offerConstraints(video);
}

// ---- set-up ---------------------------------------------------------------------------------

QCoro::Task<> WebRTCService::initialize(ChatService &chat)
{
    // Already initialized: the other overload returns at once, and no second ChatCallSignaling
    // replaces the one in use.
    if (m_signaling)
        return initialize(*m_signaling);
    m_ownSignaling = std::make_unique<ChatCallSignaling>(chat);
    return initialize(*m_ownSignaling);
}

QCoro::Task<> WebRTCService::initialize(CallSignaling &signaling)
{
    if (m_signaling)
        co_return;
    QPointer<WebRTCService> self(this);
    // Set before the first co_await, so a second call made while the call kit is still starting
    // finds it and returns.
    m_signaling = &signaling;
    m_localRenderer->initialize();
    m_remoteRenderer->initialize();
    // _handleSignal takes the frame by value, because its coroutine may outlive the reference that
    // the signal delivers.
    m_signalSubscription = connect(&signaling, &CallSignaling::webrtcSignal, this,
                                   [this](const Json &frame) { _runDetached(_handleSignal(frame), "Signal"); });
    m_callSubscription = connect(&signaling, &CallSignaling::callSignal, this, &WebRTCService::_handleCallSignal);
    co_await m_callKit.init();
    if (!self)
        co_return;
    m_callKit.onAccept = [this] {
        // answerCall sets Connecting before it first waits, so a repeated accept fails the Ringing
        // test and does not answer twice.
        if (m_remoteUserId && m_callState == CallState::Ringing && !m_isCaller)
            _runDetached(answerCall(*m_remoteUserId, m_callType == CallType::Video), "Answer");
    };
    m_callKit.onEnd = [this] { endCall(); };
}

void WebRTCService::_runDetached(QCoro::Task<> task, const char *what)
{
    // The lambda captures nothing: task and label are parameters, which live in the coroutine's
    // own frame after this function has returned. A capture would be gone with the lambda object.
    [](QCoro::Task<> t, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[WebRTC] %1 error: %2").arg(label, errorText(e)));
        }
    }(std::move(task), QString::fromLatin1(what));
}

// ---- placing and answering ------------------------------------------------------------------

QCoro::Task<> WebRTCService::startCall(QString peerId, QString peerName, bool isVideo)
{
    QPointer<WebRTCService> self(this);
    m_remoteUserId = peerId;
    m_remoteName = peerName;
    m_callType = isVideo ? CallType::Video : CallType::Audio;
    m_callState = CallState::Ringing;
    m_isCaller = true;
    notify();

    m_wakeLock.enable();
    m_callKit.reportOutgoingCall(peerName);
    if (m_signaling)
        m_signaling->sendCallInvite(peerId, isVideo);

    _createPC();
    // This copy identifies the attempt. After each wait it is compared with the member; a
    // difference means the call was ended or its connection replaced, and the rest of the steps
    // must not run.
    const PeerConnectionPtr pc = m_peerConnection;
    // Capture comes before createOffer because _getMedia adds the tracks to the connection, and
    // the offer describes the tracks present when it is made.
    co_await _getMedia(isVideo);
    if (!self || pc != m_peerConnection)
        co_return;
    const SessionDescription offer = co_await pc->createOffer(offerConstraints(isVideo));
    if (!self || pc != m_peerConnection)
        co_return;
    co_await pc->setLocalDescription(offer);
    if (!self || pc != m_peerConnection)
        co_return;
    if (m_signaling)
        m_signaling->sendOffer(peerId, offer.toJson());
}

QCoro::Task<> WebRTCService::answerCall(QString callerId, bool isVideo)
{
    QPointer<WebRTCService> self(this);
    m_remoteUserId = callerId;
    // Looked up again from the id, since the call can be answered without a name being passed in.
    m_remoteName = _displayName(callerId);
    m_callType = isVideo ? CallType::Video : CallType::Audio;
    m_callState = CallState::Connecting;
    m_isCaller = false;
    notify();

    m_callKit.dismissIncomingNotification();
    m_wakeLock.enable();
    if (m_signaling)
        m_signaling->sendCallAccept(callerId);

    _createPC();
    const PeerConnectionPtr pc = m_peerConnection;
    co_await _getMedia(isVideo);
    if (!self || pc != m_peerConnection)
        co_return;
    // Set when the offer arrived while the call was still ringing. It is taken out of the member
    // before the wait, so it is answered once.
    if (m_pendingOffer) {
        const SessionDescription offer = *m_pendingOffer;
        m_pendingOffer.reset();
        co_await _answerOffer(pc, offer);
        if (!self || pc != m_peerConnection)
            co_return;
    }
    // Candidates that came before the connection existed, in arrival order.
    const QList<IceCandidate> queued = m_pendingCandidates;
    // Emptied before the loop waits, so the loop works on a fixed list. The offer was applied
    // first because a candidate can be added only once the remote description is set.
    m_pendingCandidates.clear();
    for (const IceCandidate &candidate : queued) {
        co_await pc->addIceCandidate(candidate);
        if (!self || pc != m_peerConnection)
            co_return;
    }
}

// Answers an offer on the given connection, both for the one queued while ringing and for one that
// arrives later. WebRTC fixes the order: remote description, answer, local description; the answer
// is sent last.
QCoro::Task<> WebRTCService::_answerOffer(PeerConnectionPtr pc, SessionDescription offer)
{
    QPointer<WebRTCService> self(this);
    co_await pc->setRemoteDescription(offer);
    if (!self || pc != m_peerConnection)
        co_return;
    const SessionDescription answer = co_await pc->createAnswer();
    if (!self || pc != m_peerConnection)
        co_return;
    co_await pc->setLocalDescription(answer);
    if (!self || pc != m_peerConnection || !m_remoteUserId)
        co_return;
    if (m_signaling)
        m_signaling->sendAnswer(*m_remoteUserId, answer.toJson());
}

void WebRTCService::_createPC()
{
    // A connection left from an earlier step of the same call is not left running.
    if (m_peerConnection)
        m_peerConnection->close();
    m_peerConnection = m_platform.createPeerConnection(m_configuration, Json::object());
    // The handlers keep the raw pointer just to compare it with the current connection, which
    // makes late events of a replaced connection fall through without effect.
    PeerConnection *pc = m_peerConnection.get();
    connect(pc, &PeerConnection::iceCandidate, this, [this, pc](const IceCandidate &candidate) {
        if (pc == m_peerConnection.get() && m_remoteUserId && m_signaling)
            m_signaling->sendIceCandidate(*m_remoteUserId, candidate.toJson());
    });
    connect(pc, &PeerConnection::iceConnectionStateChanged, this,
            [this, pc](IceConnectionState state) { _onIceState(pc, state); });
    connect(pc, &PeerConnection::track, this, [this, pc](const MediaStreamTrackPtr &, const QList<MediaStreamPtr> &streams) {
        // A track announced without a stream gives the renderer nothing to show and is skipped.
        if (pc != m_peerConnection.get() || streams.isEmpty())
            return;
        m_remoteStream = streams.first();
        m_remoteRenderer->setSrcObject(m_remoteStream);
        notify();
    });
}

void WebRTCService::_onIceState(const PeerConnection *pc, IceConnectionState state)
{
    // Without this test, the closing of an older connection could end the call that replaced it.
    if (pc != m_peerConnection.get())
        return;
    if (state == IceConnectionState::Connected) {
        m_callState = CallState::Connected;
        m_callKit.reportCallConnected();
        _applyAudioRouteWithRetries();
        notify();
    } else if (state == IceConnectionState::Disconnected || state == IceConnectionState::Failed) {
        // Losing the connection takes the same path as hanging up, so the other side is sent a
        // call-end as well.
        endCall();
    }
}

QCoro::Task<> WebRTCService::_getMedia(bool isVideo)
{
    QPointer<WebRTCService> self(this);
    // _releaseCall raises the epoch. If it was 4 here and is 5 after the wait, the stream belongs
    // to a call that is over: it is stopped so that the devices are freed, and no member is
    // touched.
    const quint64 epoch = m_epoch;
    const MediaStreamPtr stream = co_await m_platform.getUserMedia(mediaConstraints(isVideo));
    if (!self || epoch != m_epoch) {
        // The call ended (or was replaced) while the devices opened.
        stopAndDispose(stream);
        co_return;
    }
    // A second capture in one call replaces the first.
    if (m_localStream && m_localStream != stream)
        stopAndDispose(m_localStream);
    m_localStream = stream;
    // The user may have pressed mute or camera off while the devices were opening, when there was
    // no track to switch; the flags are applied now.
    for (const MediaStreamTrackPtr &track : stream->getAudioTracks())
        track->setEnabled(!m_isMuted);
    for (const MediaStreamTrackPtr &track : stream->getVideoTracks())
        track->setEnabled(!m_isCameraOff);
    m_localRenderer->setSrcObject(stream);
    if (m_peerConnection)
        for (const MediaStreamTrackPtr &track : stream->getTracks())
            m_peerConnection->addTrack(track, stream);
    // Each capture starts on the loudspeaker, in voice calls too; toggleSpeaker changes it
    // afterwards.
    m_isSpeakerOn = true;
    _setSpeakerphone(true, true);
    notify();
}

void WebRTCService::_applyAudioRouteWithRetries()
{
    m_audioRouteTimer->start(kAudioRouteDelayMs);
}

void WebRTCService::_setSpeakerphone(bool on, bool logFailure)
{
    // The platform is passed as a parameter and the service is not used inside, so this may still
    // be running when the service is destroyed, as _cleanup in the destructor can cause.
    [](WebRtcPlatform &platform, bool on, bool logFailure) -> QCoro::Task<> {
        try {
            co_await platform.setSpeakerphoneOn(on);
        } catch (const std::exception &e) {
            if (logFailure)
                logLine(QStringLiteral("[WebRTC] setSpeakerphoneOn error: ") + errorText(e));
        }
    }(m_platform, on, logFailure);
}

// ---- received frames ------------------------------------------------------------------------

void WebRTCService::_handleCallSignal(const Json &frame)
{
    const std::optional<FrameType> type = protocol::frameTypeOf(textOf(frame, "type"));
    const QString from = textOf(frame, "from");
    if (type == FrameType::CallInvite) {
        if (from.isEmpty())
            return;
        // A payload that cannot be read leaves this false, so the invitation still rings, as a
        // voice call.
        bool video = false;
        try {
            video = protocol::CallInvitePayload::read(payloadObject(frame)).video;
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[WebRTC] Bad call-invite payload: ") + errorText(e));
        }
        // Not _cleanup: the loudspeaker and the party fields are left alone, and the fields are
        // overwritten just below.
        _releaseCall();
        m_remoteUserId = from;
        m_callType = video ? CallType::Video : CallType::Audio;
        m_callState = CallState::Ringing;
        m_isCaller = false;
        // Named before it is announced: no screen shows the previous party's name, or none.
        m_remoteName = _displayName(from);
        notify();
        m_callKit.reportIncomingCall(*m_remoteName, video);
        return;
    }
    const bool known = type == FrameType::CallAccept || type == FrameType::CallEnd || type == FrameType::CallReject;
    // During a call with A, a call-end from B is ignored. An invitation was handled above and is
    // not bound to the current party.
    if (!known || !m_remoteUserId || from != *m_remoteUserId)
        return;
    if (type == FrameType::CallAccept) {
        m_callState = CallState::Connecting;
        notify();
    } else {
        // Not endCall, which would send a call-end back to the party that has just ended or
        // rejected.
        _endSequence();
    }
}

QCoro::Task<> WebRTCService::_handleSignal(Json frame)
{
    const QString from = textOf(frame, "from");
    // Negotiation is accepted from the current party alone; with no call held, the frame is
    // dropped.
    if (!m_remoteUserId || from != *m_remoteUserId)
        co_return;
    const std::optional<FrameType> type = protocol::frameTypeOf(textOf(frame, "type"));
    if (type == FrameType::Offer) {
        const SessionDescription offer = SessionDescription::fromJson(payloadObject(frame));
        // An incoming call must not be negotiated before the user accepts. A newer offer replaces
        // the queued one, and answerCall picks it up.
        if (m_callState == CallState::Ringing && !m_isCaller) {
            m_pendingOffer = offer;
            logLine(QStringLiteral("[WebRTC] Queued incoming offer (waiting for user accept)"));
            co_return;
        }
        if (!m_peerConnection)
            _createPC();
        co_await _answerOffer(m_peerConnection, offer);
    } else if (type == FrameType::Answer) {
        const SessionDescription answer = SessionDescription::fromJson(payloadObject(frame));
        if (m_peerConnection)
            co_await m_peerConnection->setRemoteDescription(answer);
    } else if (type == FrameType::IceCandidate) {
        const IceCandidate candidate = IceCandidate::fromJson(payloadObject(frame));
        // While an incoming call rings there is no connection yet; answerCall adds these after the
        // offer.
        if (!m_peerConnection) {
            m_pendingCandidates.append(candidate);
            logLine(QStringLiteral("[WebRTC] Queued ICE candidate (PC not ready)"));
            co_return;
        }
        co_await m_peerConnection->addIceCandidate(candidate);
    }
}

// ---- ending ---------------------------------------------------------------------------------

void WebRTCService::endCall()
{
    // Must come before _endSequence, whose _cleanup clears the remote user id.
    if (m_remoteUserId && m_signaling)
        m_signaling->sendCallEnd(*m_remoteUserId);
    _endSequence();
}

void WebRTCService::rejectCall()
{
    if (m_remoteUserId && m_signaling)
        m_signaling->sendCallReject(*m_remoteUserId);
    _endSequence();
}

void WebRTCService::_endSequence()
{
    m_callKit.reportCallEnded();
    m_wakeLock.disable();
    _cleanup();
    // Set after _cleanup, so that when the change is notified the media and the party id are
    // already gone. The remote name is kept and can still be shown while the state is Ended.
    m_callState = CallState::Ended;
    notify();
    m_idleTimer->start(kIdleAfterEndMs);
}

void WebRTCService::_releaseCall()
{
    // Marks captures still being opened as outdated; _getMedia then discards their stream.
    ++m_epoch;
    stopAndDispose(m_localStream);
    m_localStream.reset();
    m_remoteStream.reset();
    if (m_peerConnection) {
        m_peerConnection->close();
        m_peerConnection.reset();
    }
    m_localRenderer->setSrcObject(nullptr);
    m_remoteRenderer->setSrcObject(nullptr);
    m_pendingOffer.reset();
    m_pendingCandidates.clear();
    // Mute and camera off belong to one call and do not carry over to the next.
    m_isMuted = false;
    m_isCameraOff = false;
}

void WebRTCService::_cleanup()
{
    _releaseCall();
    m_audioRouteTimer->stop();
    m_remoteUserId.reset();
    m_isCaller = false;
    // mediaConstraints asks for the "user" camera, so the next capture starts with the front one.
    m_isFrontCamera = true;
    // The audio route is touched only if it was on the loudspeaker. A second _cleanup, such as the
    // destructor's after dispose, finds the flag false and leaves the route alone.
    if (m_isSpeakerOn) {
        m_isSpeakerOn = false;
        _setSpeakerphone(false, false);
    }
}

void WebRTCService::dispose()
{
    _cleanup();
    QObject::disconnect(m_signalSubscription);
    QObject::disconnect(m_callSubscription);
    // The renderers serve one call after another, so they are disposed here and merely emptied
    // when a call ends.
    m_localRenderer->dispose();
    m_remoteRenderer->dispose();
}

// ---- toggles --------------------------------------------------------------------------------

void WebRTCService::toggleMute()
{
    m_isMuted = !m_isMuted;
    // Without a stream this switches nothing, but the flag stays and _getMedia applies it to the
    // tracks once they open.
    LocalMedia::setEnabled(m_localStream, TrackKind::Audio, !m_isMuted);
    notify();
}

void WebRTCService::toggleCamera()
{
    m_isCameraOff = !m_isCameraOff;
    LocalMedia::setEnabled(m_localStream, TrackKind::Video, !m_isCameraOff);
    notify();
}

QCoro::Task<> WebRTCService::toggleSpeaker()
{
    QPointer<WebRTCService> self(this);
    m_isSpeakerOn = !m_isSpeakerOn;
    try {
        co_await m_platform.setSpeakerphoneOn(m_isSpeakerOn);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WebRTC] setSpeakerphoneOn error: ") + errorText(e));
    }
    // Reported after the platform has replied, and only if the service still exists.
    if (self)
        notify();
}

QCoro::Task<> WebRTCService::switchCamera()
{
    QPointer<WebRTCService> self(this);
    const bool switched = co_await LocalMedia::switchCamera(m_localStream);
    if (!self || !switched)
        co_return;
    // The flag follows the switches by flipping, so it must change only when a camera was really
    // switched.
    m_isFrontCamera = !m_isFrontCamera;
    notify();
}

// ---- reading --------------------------------------------------------------------------------

QString WebRTCService::_displayName(const QString &userId) const
{
    return peerDisplayName(m_signaling ? m_signaling->contact(userId) : nullptr, userId);
}

std::optional<QString> WebRTCService::remoteAvatarUrl() const
{
    if (!m_remoteUserId || !m_signaling)
        return std::nullopt;
    const ChatUser *contact = m_signaling->contact(*m_remoteUserId);
    return contact ? contact->avatarUrl : std::nullopt;
}

quint64 WebRTCService::remoteMediaReceived(TrackKind kind) const
{
    quint64 total = 0;
    // Counts the tracks of the current remote stream; once _releaseCall has dropped it, the total
    // is 0.
    if (m_remoteStream)
        for (const MediaStreamTrackPtr &track : m_remoteStream->getTracks())
            if (track->kind() == kind)
                total += track->mediaReceived();
    return total;
}
