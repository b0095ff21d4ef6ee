#pragma once

#include "platform/webrtc/gst_pipeline_host.h"
#include "platform/webrtc/webrtc_platform.h"

#include <memory>

class PreferencesStore;

// The WebRTC platform on GStreamer: peer connections on webrtcbin, capture from the real
// devices or (media/fakeDevices) from test sources, all in one shared pipeline.
class GstWebRtcPlatform final : public WebRtcPlatform
{
public:
    // The fake camera's largest picture.
    static constexpr int kFakeWidth = 640;
    static constexpr int kFakeHeight = 480;

    // Throws RtcError when GStreamer or a plugin it needs is missing.
    explicit GstWebRtcPlatform(GstPipelineHost::Options options);
    ~GstWebRtcPlatform() override;

    // The options of a profile: "media/fakeDevices" ("true" or "false"; fakeByDefault when
    // unset), "media/iceLocalAddresses" (comma-separated addresses for host candidates) and
    // "media/peerSilenceMs" (how long a connected peer may send nothing before ICE is reported
    // disconnected; 0 turns it off).
    static GstPipelineHost::Options optionsFrom(const PreferencesStore &prefs, bool fakeByDefault);

    PeerConnectionPtr createPeerConnection(const Json &configuration, const Json &constraints) override;
    QCoro::Task<MediaStreamPtr> getUserMedia(Json constraints) override;
    // The desktop has no separate loudspeaker route: audio goes to the default output anyway.
    QCoro::Task<> setSpeakerphoneOn(bool on) override;

    GstPipelineHost &host() const { return *m_host; }

private:
    std::shared_ptr<GstPipelineHost> m_host;
};
