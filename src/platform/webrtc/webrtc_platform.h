#pragma once

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/peer_connection.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

// The entry points of the WebRTC implementation that the engines use: peer connections, media
// capture and the audio route. The GStreamer implementation is GstWebRtcPlatform; engine tests
// use a scripted fake.
class WebRtcPlatform
{
public:
    using Json = nlohmann::ordered_json;

    virtual ~WebRtcPlatform() = default;

    // configuration: {"iceServers": [{"urls": ..., "username": ..., "credential": ...}, ...]};
    // constraints: an object (none are read). Throws RtcError.
    virtual PeerConnectionPtr createPeerConnection(const Json &configuration, const Json &constraints) = 0;
    // W3C media constraints: {"audio": bool | object, "video": bool | object}. Throws RtcError.
    virtual QCoro::Task<MediaStreamPtr> getUserMedia(Json constraints) = 0;
    // Routes audio to or away from the loudspeaker. Throws RtcError when it cannot.
    virtual QCoro::Task<> setSpeakerphoneOn(bool on) = 0;
};
