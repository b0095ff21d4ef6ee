#pragma once

#include "platform/webrtc/media_stream_track.h"
#include "platform/webrtc/video_frame_source.h"

#include <memory>

// A track received on a peer connection. Its media is decoded by a chain that the streaming
// thread built when the track arrived; the chain counts decoded audio buffers or video frames
// into the tap and, for video, makes pictures for renderers.
class GstRemoteTrack final : public MediaStreamTrack
{
public:
    GstRemoteTrack(TrackKind kind, QString id, std::shared_ptr<FrameTap> tap, QObject *parent = nullptr)
        : MediaStreamTrack(kind, std::move(id), true, parent)
        , m_tap(tap)
        , m_frames(kind == TrackKind::Video ? new VideoFrameSource(std::move(tap), this) : nullptr)
    {
    }

    VideoFrameSource *frameSource() override { return m_frames; }
    quint64 mediaReceived() const override { return m_tap->frames(); }

private:
    std::shared_ptr<FrameTap> m_tap;
    VideoFrameSource *m_frames;
};
