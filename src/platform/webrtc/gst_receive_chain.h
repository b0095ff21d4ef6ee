#pragma once
// Decoding of what a peer connection receives. Include only from .cpp files (GStreamer first).

#include "platform/webrtc/rtc_types.h"

#include <gst/gst.h>

#include <QString>

#include <memory>
#include <optional>

class FrameTap;

namespace gstsupport {

struct ReceivedTrack
{
    TrackKind kind = TrackKind::Audio;
    QString trackId;
    std::shared_ptr<FrameTap> tap;
    int mline = -1; // from the pad's name (src_<m-line>), -1 when unknown
};

// Builds, inside bin, the chain that decodes the RTP pad of a webrtcbin (Opus to the speaker or,
// with fake devices, to nowhere; VP8 to pictures) and links the pad to it. Runs on the
// streaming thread that announced the pad. Media of other codecs goes to a sink that drops it,
// so that every pad is linked; no track is reported for it then.
std::optional<ReceivedTrack> decodeReceivedPad(GstElement *bin, GstPad *pad, bool fakeDevices);

} // namespace gstsupport
