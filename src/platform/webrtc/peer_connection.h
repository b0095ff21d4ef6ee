#pragma once

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/rtc_types.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <nlohmann/json.hpp>

#include <memory>

// RTCPeerConnection, reduced to what the call and conference engines use. Operations that the
// W3C interface makes asynchronous are tasks that throw RtcError on failure; events are
// signals, always delivered on the GUI thread and never from inside the call that caused them.
class PeerConnection : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    using QObject::QObject;
    ~PeerConnection() override = default;

    // Constraints: {"offerToReceiveAudio": bool, "offerToReceiveVideo": bool}; a kind asked
    // for without a transceiver of its own gets a receive-only one.
    virtual QCoro::Task<SessionDescription> createOffer(Json constraints = Json::object()) = 0;
    virtual QCoro::Task<SessionDescription> createAnswer(Json constraints = Json::object()) = 0;
    virtual QCoro::Task<> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> setRemoteDescription(SessionDescription description) = 0;
    // An empty candidate text (end of candidates) is accepted and ignored.
    virtual QCoro::Task<> addIceCandidate(IceCandidate candidate) = 0;
    // Sends the track to the remote party as part of the stream. Throws RtcError.
    virtual void addTrack(MediaStreamTrackPtr track, MediaStreamPtr stream) = 0;
    // A transceiver without a local track (RecvOnly or Inactive). Throws RtcError.
    virtual void addTransceiver(TrackKind kind, TransceiverDirection direction) = 0;

    // Follows the descriptions set (W3C order) and is up to date as soon as a set...Description
    // task has finished, so that an incoming offer can be checked against an own one (glare).
    virtual SignalingState signalingState() const = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
    virtual PeerConnectionState connectionState() const = 0;

    // Ends the connection: no more events; operations still waiting fail. Later calls do nothing.
    virtual void close() = 0;

signals:
    // A local candidate to send to the remote party (never the empty end-of-candidates one).
    void iceCandidate(const IceCandidate &candidate);
    // After "checking" the layer always reports "connected" before "completed".
    void iceConnectionStateChanged(IceConnectionState state);
    void connectionStateChanged(PeerConnectionState state);
    void signalingStateChanged(SignalingState state);
    // A remote track arrived; streams are those the remote party put it in (at least one).
    void track(MediaStreamTrackPtr track, QList<MediaStreamPtr> streams);
    // A remote stream was seen for the first time.
    void addStream(MediaStreamPtr stream);
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;
