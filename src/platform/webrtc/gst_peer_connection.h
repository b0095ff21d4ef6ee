#pragma once

#include "platform/webrtc/gst_local_track.h"
#include "platform/webrtc/ice_server_uris.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/sdp_info.h"

#include <QHash>
#include <QList>

#include <memory>
#include <vector>

class GstPeerSilence;
class GstPipelineHost;
class RtcOperation;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace gstsupport {
struct ReceivedTrack;
}

// A peer connection on webrtcbin (max-bundle), in a bin of the shared pipeline. Each local
// track it sends gets its own payloader fed from the track's encoder tee; every received pad
// is decoded (see gst_receive_chain). A sender passes no media until its payload type is
// settled (this side offers, or the remote offer is known), so webrtcbin never holds media with
// numbers the answer must change; its caps travel ahead, so the description is ready at once. webrtcbin signals and promise replies come from its own
// threads and are handed to the GUI thread. Create with std::make_shared.
class GstPeerConnection final : public PeerConnection, public std::enable_shared_from_this<GstPeerConnection>
{
    Q_OBJECT

public:
    // Throws RtcError when webrtcbin cannot be made.
    GstPeerConnection(std::shared_ptr<GstPipelineHost> host, const IceServerUris &servers);
    ~GstPeerConnection() override;

    QCoro::Task<SessionDescription> createOffer(Json constraints) override;
    QCoro::Task<SessionDescription> createAnswer(Json constraints) override;
    QCoro::Task<> setLocalDescription(SessionDescription description) override;
    QCoro::Task<> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<> addIceCandidate(IceCandidate candidate) override;
    void addTrack(MediaStreamTrackPtr track, MediaStreamPtr stream) override;
    void addTransceiver(TrackKind kind, TransceiverDirection direction) override;

    SignalingState signalingState() const override { return m_signaling; }
    IceConnectionState iceConnectionState() const override { return m_ice; }
    PeerConnectionState connectionState() const override { return m_connection; }

    void close() override;

    // Handed over from the GStreamer threads.
    void onNegotiationNeeded();
    void onLocalCandidate(int mline, const QString &candidate);
    void onIceState(int state);
    void onConnectionState(int state);
    void onSignalingState(int state);
    void onRemoteTrack(const gstsupport::ReceivedTrack &received);

private:
    struct Sender
    {
        std::shared_ptr<GstLocalTrack> track;
        GstLocalTrack::Branch branch;
        gstsupport::GstRef<GstPad> held; // the queue's input, dropping media until released
        unsigned long holdProbe = 0; // a gulong
        GstElement *payloader = nullptr;
        GstElement *filter = nullptr;
        gstsupport::GstRef<GstPad> webrtcPad;
        int payloadType = 0;
    };

    void ensureOpen() const;
    bool hasKind(TrackKind kind) const;
    QCoro::Task<SessionDescription> describe(const char *signal, QString type);
    QCoro::Task<> apply(const char *signal, SessionDescription description);
    std::shared_ptr<RtcOperation> begin();
    // True when a payload type of a sender whose media already flows changed.
    bool adoptPayloadTypes(const SdpInfo &offer);
    // Lets the media of every held sender flow.
    void releaseSenders();
    // Every sent track's media reaches webrtcbin with its payload type and SSRC.
    bool sendersReady() const;
    QCoro::Task<> waitForSenders();

    std::shared_ptr<GstPipelineHost> m_host;
    gstsupport::GstRef<GstElement> m_bin;
    GstElement *m_webrtc = nullptr;
    std::unique_ptr<GstPeerSilence> m_silence; // reports a peer gone quiet as ICE disconnected
    std::vector<Sender> m_senders;
    QList<TrackKind> m_kinds; // of every transceiver made here
    SdpInfo m_local;
    SdpInfo m_remote;
    QList<std::weak_ptr<RtcOperation>> m_pending;
    // Finishes when webrtcbin first asks for negotiation (or after a while, or on close).
    std::shared_ptr<RtcOperation> m_negotiationWait;
    QHash<QString, MediaStreamPtr> m_remoteStreams;
    bool m_negotiationNeeded = false;
    bool m_closed = false;
    IceConnectionState m_ice = IceConnectionState::New;
    PeerConnectionState m_connection = PeerConnectionState::New;
    SignalingState m_signaling = SignalingState::Stable;
};
