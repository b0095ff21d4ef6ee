#pragma once
// A scripted fake of the WebRTC layer for engine tests: every operation is written to one shared
// event log ("pc1 setRemote offer:sdp-1", "capture audio+video", ...), results are made up, and
// the test drives ICE and connection states, candidates and remote streams itself. Operations
// can be held open (to let other events overtake them) or made to fail.

#include "platform/webrtc/webrtc_platform.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

// A switch that held operations wait on.
class FakeGate : public QObject
{
    Q_OBJECT

public:
    bool closed = false;
    void open();
signals:
    void opened();
};

class FakeTrack final : public MediaStreamTrack
{
public:
    FakeTrack(TrackKind kind, QString id, bool remote, QStringList &log);
    QCoro::Task<bool> switchCamera() override;
    quint64 mediaReceived() const override { return received; }

    quint64 received = 0;
    int cameraSwitches = 0;

protected:
    void onStop() override;

private:
    QStringList &m_log;
};

class FakePeerConnection final : public PeerConnection
{
    Q_OBJECT

public:
    FakePeerConnection(int number, QStringList &log, FakeGate &gate);

    QCoro::Task<SessionDescription> createOffer(Json constraints) override;
    QCoro::Task<SessionDescription> createAnswer(Json constraints) override;
    QCoro::Task<> setLocalDescription(SessionDescription description) override;
    QCoro::Task<> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<> addIceCandidate(IceCandidate candidate) override;
    void addTrack(MediaStreamTrackPtr track, MediaStreamPtr stream) override;
    void addTransceiver(TrackKind kind, TransceiverDirection direction) override;
    // Follows the descriptions set, as the real layer does (an event for each change); throws
    // RtcError when "signalingState" is failing.
    SignalingState signalingState() const override;
    IceConnectionState iceConnectionState() const override { return m_ice; }
    PeerConnectionState connectionState() const override { return m_connection; }
    // Every state becomes closed, without events.
    void close() override;

    // Scripting.
    void reportIceState(IceConnectionState state);
    void reportConnectionState(PeerConnectionState state);
    void reportCandidate(const QString &candidate);
    // A remote stream with one track of each given kind: a track event per track, then the
    // stream's add-stream event.
    MediaStreamPtr reportRemoteStream(QList<TrackKind> kinds);

    const int number;
    bool closed = false;
    QSet<QString> failing;    // operation names that throw RtcError: "createOffer", "addIce", ...
    QSet<QString> held;       // operation names that wait for the gate
    std::optional<SessionDescription> localDescription;
    std::optional<SessionDescription> remoteDescription;
    QList<MediaStreamTrackPtr> sentTracks;
    QList<std::pair<TrackKind, TransceiverDirection>> transceivers;

private:
    QCoro::Task<> step(QString operation, QString detail);
    QString tag() const { return QStringLiteral("pc%1").arg(number); }
    void describedBy(const SessionDescription &description, bool local);

    QStringList &m_log;
    FakeGate &m_gate;
    IceConnectionState m_ice = IceConnectionState::New;
    SignalingState m_signaling = SignalingState::Stable;
    PeerConnectionState m_connection = PeerConnectionState::New;
};

class FakePlatform final : public WebRtcPlatform
{
public:
    PeerConnectionPtr createPeerConnection(const Json &configuration, const Json &constraints) override;
    QCoro::Task<MediaStreamPtr> getUserMedia(Json constraints) override;
    QCoro::Task<> setSpeakerphoneOn(bool on) override;

    // Everything that happened, in order (shared with a FakeSignaling when given).
    QStringList log;
    QList<std::shared_ptr<FakePeerConnection>> connections;
    QList<MediaStreamPtr> captures;
    QList<Json> configurations;
    QList<Json> mediaRequests;
    QList<bool> speakerCalls;
    bool holdCapture = false;     // getUserMedia waits for the gate
    bool failCapture = false;     // getUserMedia throws RtcError "capture failed"
    QSet<QString> holdOnNew;      // operations that wait for the gate on every new connection
    QString speakerError;         // setSpeakerphoneOn throws this when not empty
    FakeGate gate;

    FakePeerConnection *last() const { return connections.isEmpty() ? nullptr : connections.last().get(); }
    // The log lines that start with the prefix.
    QStringList entries(const QString &prefix) const;
};
