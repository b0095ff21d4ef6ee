/*
 * Scripts the WebRTC layer for tests. Each task-returning operation of a peer connection goes
 * through step(), which may refuse, hold or fail it and otherwise logs it; only then does the
 * caller change state or hand back a made-up result. The platform lends its log and its gate by
 * reference to the connections it creates, and the log to the tracks, so it must outlive them.
 */
#include "fake_webrtc.h"

#include "platform/webrtc/rtc_types.h"

#include <QCoro/QCoroSignal>

namespace {

QString compact(const nlohmann::ordered_json &json)
{
    // dump() without an indent gives one line, and ordered_json keeps keys in insertion order, so
    // tests can compare the text exactly.
    return QString::fromStdString(json.dump());
}

} // namespace

void FakeGate::open()
{
    // Cleared before the signal, so that an operation held next by a resumed coroutine can set it
    // again without being overwritten.
    closed = false;
    emit opened();
}

FakeTrack::FakeTrack(TrackKind kind, QString id, bool remote, QStringList &log)
    : MediaStreamTrack(kind, std::move(id), remote)
    , m_log(log)
{
}

QCoro::Task<bool> FakeTrack::switchCamera()
{
    ++cameraSwitches;
    m_log.append(QStringLiteral("switchCamera ") + id());
    co_return true;
}

void FakeTrack::onStop()
{
    m_log.append(QStringLiteral("stop ") + id());
}

FakePeerConnection::FakePeerConnection(int n, QStringList &log, FakeGate &gate)
    : number(n)
    , m_log(log)
    , m_gate(gate)
{
}

// The strings are taken by value because the coroutine may be suspended long after the caller's
// arguments are gone.
QCoro::Task<> FakePeerConnection::step(QString operation, QString detail)
{
    if (closed)
        throw RtcError(QStringLiteral("closed"));
    if (held.contains(operation)) {
        // A held operation waits for the next opened() whatever the flag said before; an earlier
        // open() is not remembered. The flag lets a test see that something is waiting.
        m_gate.closed = true;
        co_await qCoro(&m_gate, &FakeGate::opened);
    }
    // Looked up after the wait, so a test can still make a held operation fail before releasing
    // it. A failed operation leaves no log line.
    if (failing.contains(operation))
        throw RtcError(operation + QStringLiteral(" failed"));
    m_log.append(tag() + u' ' + operation + (detail.isEmpty() ? QString() : u' ' + detail));
}

QCoro::Task<SessionDescription> FakePeerConnection::createOffer(Json constraints)
{
    co_await step(QStringLiteral("createOffer"), compact(constraints));
    // Depends on the connection number alone: pc2 answers "offer-sdp-2" on every call.
    co_return SessionDescription{QStringLiteral("offer-sdp-%1").arg(number), QStringLiteral("offer")};
}

QCoro::Task<SessionDescription> FakePeerConnection::createAnswer(Json)
{
    co_await step(QStringLiteral("createAnswer"), QString());
    co_return SessionDescription{QStringLiteral("answer-sdp-%1").arg(number), QStringLiteral("answer")};
}

QCoro::Task<> FakePeerConnection::setLocalDescription(SessionDescription description)
{
    co_await step(QStringLiteral("setLocal"), description.type + u':' + description.sdp);
    // Set after step(), so a held or failed call leaves the previous description in place.
    localDescription = description;
    describedBy(description, true);
}

QCoro::Task<> FakePeerConnection::setRemoteDescription(SessionDescription description)
{
    co_await step(QStringLiteral("setRemote"), description.type + u':' + description.sdp);
    remoteDescription = description;
    describedBy(description, false);
}

void FakePeerConnection::describedBy(const SessionDescription &description, bool local)
{
    // Types other than offer and answer keep the current state. From Stable, a local offer gives
    // HaveLocalOffer and a remote answer then gives Stable: two events. Repeating the offer before
    // the answer adds none.
    SignalingState next = m_signaling;
    if (description.type == QLatin1String("offer"))
        next = local ? SignalingState::HaveLocalOffer : SignalingState::HaveRemoteOffer;
    else if (description.type == QLatin1String("answer"))
        next = SignalingState::Stable;
    if (next == m_signaling)
        return;
    // Stored before the signal, so a handler that asks signalingState() gets the new value.
    m_signaling = next;
    emit signalingStateChanged(next);
}

SignalingState FakePeerConnection::signalingState() const
{
    if (failing.contains(QStringLiteral("signalingState")))
        throw RtcError(QStringLiteral("signalingState failed"));
    return m_signaling;
}

QCoro::Task<> FakePeerConnection::addIceCandidate(IceCandidate candidate)
{
    co_await step(QStringLiteral("addIce"), candidate.candidate);
}

void FakePeerConnection::addTrack(MediaStreamTrackPtr track, MediaStreamPtr)
{
    // Not routed through step(), so held and failing have no effect here.
    if (closed)
        throw RtcError(QStringLiteral("closed"));
    sentTracks.append(track);
    m_log.append(tag() + QStringLiteral(" addTrack ") + nameOf(track->kind()));
}

void FakePeerConnection::addTransceiver(TrackKind kind, TransceiverDirection direction)
{
    if (closed)
        throw RtcError(QStringLiteral("closed"));
    transceivers.append({kind, direction});
    m_log.append(tag() + QStringLiteral(" addTransceiver ") + nameOf(kind) + u' ' + nameOf(direction));
}

void FakePeerConnection::close()
{
    // A repeated close adds no second log line.
    if (closed)
        return;
    closed = true;
    m_ice = IceConnectionState::Closed;
    m_connection = PeerConnectionState::Closed;
    m_signaling = SignalingState::Closed;
    m_log.append(tag() + QStringLiteral(" close"));
}

void FakePeerConnection::reportIceState(IceConnectionState state)
{
    m_ice = state;
    emit iceConnectionStateChanged(state);
}

void FakePeerConnection::reportConnectionState(PeerConnectionState state)
{
    m_connection = state;
    emit connectionStateChanged(state);
}

void FakePeerConnection::reportCandidate(const QString &candidate)
{
    IceCandidate c;
    c.candidate = candidate;
    c.sdpMid = QStringLiteral("0");
    c.sdpMLineIndex = 0;
    emit iceCandidate(c);
}

MediaStreamPtr FakePeerConnection::reportRemoteStream(QList<TrackKind> kinds)
{
    auto stream = std::make_shared<MediaStream>(QStringLiteral("remote-%1").arg(number));
    int i = 0;
    for (TrackKind kind : kinds) {
        auto track = std::make_shared<FakeTrack>(kind, QStringLiteral("remote-%1-%2").arg(number).arg(i++), true, m_log);
        // Added before its event, so a handler finds the track in the stream; later tracks are not
        // there yet. For pc1 with two kinds the ids are remote-1-0 and remote-1-1.
        stream->addTrack(track);
        // The local variable hides the signal of the same name, hence this->.
        emit this->track(track, {stream});
    }
    emit addStream(stream);
    return stream;
}

PeerConnectionPtr FakePlatform::createPeerConnection(const Json &configuration, const Json &)
{
    configurations.append(configuration);
    auto pc = std::make_shared<FakePeerConnection>(int(connections.size()) + 1, log, gate);
    // A copy: later changes to holdOnNew leave existing connections alone.
    pc->held = holdOnNew;
    connections.append(pc);
    log.append(QStringLiteral("create pc%1").arg(pc->number));
    return pc;
}

QCoro::Task<MediaStreamPtr> FakePlatform::getUserMedia(Json constraints)
{
    mediaRequests.append(constraints);
    if (failCapture)
        throw RtcError(QStringLiteral("capture failed"));
    // A missing "video" counts as false; any other value, such as true or an object of settings,
    // adds a camera track. The constraints must be a JSON object, or value() throws.
    const bool video = constraints.value("video", nlohmann::ordered_json(false)) != nlohmann::ordered_json(false);
    const int n = int(captures.size()) + 1;
    log.append(QStringLiteral("capture%1 %2").arg(n).arg(video ? QStringLiteral("audio+video") : QStringLiteral("audio")));
    auto stream = std::make_shared<MediaStream>(QStringLiteral("local-%1").arg(n));
    stream->addTrack(std::make_shared<FakeTrack>(TrackKind::Audio, QStringLiteral("mic-%1").arg(n), false, log));
    if (video)
        stream->addTrack(std::make_shared<FakeTrack>(TrackKind::Video, QStringLiteral("camera-%1").arg(n), false, log));
    // Listed before the wait, so a test can reach the stream while the caller is still held.
    captures.append(stream);
    if (holdCapture) {
        gate.closed = true;
        co_await qCoro(&gate, &FakeGate::opened);
    }
    co_return stream;
}

QCoro::Task<> FakePlatform::setSpeakerphoneOn(bool on)
{
    // Recorded even when the call then throws.
    speakerCalls.append(on);
    if (!speakerError.isEmpty())
        throw RtcError(speakerError);
    co_return;
}

QStringList FakePlatform::entries(const QString &prefix) const
{
    QStringList out;
    // A plain prefix match: "pc1" also finds the lines of pc10, "pc1 " does not.
    for (const QString &line : log)
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}
