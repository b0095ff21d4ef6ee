#pragma once

#include "platform/webrtc/gst_ptr.h"
#include "platform/webrtc/media_stream_track.h"

#include <QPointer>

#include <atomic>
#include <memory>

class GstPipelineHost;
class VideoFrameSource;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

// A local capture: the microphone or camera (or, with fake devices, a tone or a moving
// picture), one encoder (Opus or VP8), and a tee from which every peer connection that sends
// this track takes the encoded stream. A video track also shows its own picture through its
// frame source. Disabling the track blanks the raw media before the encoder (silence, black).
class GstLocalTrack final : public MediaStreamTrack
{
    Q_OBJECT

public:
    struct Format
    {
        int width = 640;
        int height = 480;
        int fps = 30;
    };

    // Throws RtcError when the device cannot be opened.
    GstLocalTrack(std::shared_ptr<GstPipelineHost> host, TrackKind kind, Format format, QObject *parent = nullptr);
    ~GstLocalTrack() override;

    // "OPUS" or "VP8": what the encoded stream carries.
    const char *codec() const;

    // One consumer's share of the encoded stream.
    struct Branch
    {
        gstsupport::GstRef<GstPad> teePad;
        gstsupport::GstRef<GstPad> ghost;
    };
    // Links a new branch of the encoded stream to sinkPad (a pad of another bin of the same
    // pipeline) and asks the encoder for a key frame. Throws RtcError when the track has ended.
    // A branch whose consumer fails (a fatal flow result such as not-negotiated) is cut off
    // alone: its media is dropped from then on, a warning naming the track and the consumer's
    // bin is posted once, and the capture goes on for every other branch.
    Branch attach(GstPad *sinkPad);
    // Unlinks and releases a branch (only releases references once the track has ended).
    void detach(Branch &branch);
    // Asks the encoder for a key frame.
    void requestKeyFrame();

    VideoFrameSource *frameSource() override { return m_frames; }
    QCoro::Task<bool> switchCamera() override;

protected:
    void applyEnabled(bool enabled) override;
    void onStop() override;

private:
    void buildAudio();
    void buildVideo(const Format &format);
    GstElement *makeSource();
    void addEncodedTee(GstElement *encoder);
    QByteArray branchLabel(GstPad *sinkPad) const;

    struct Blanking;
    std::shared_ptr<GstPipelineHost> m_host;
    gstsupport::GstRef<GstElement> m_bin;
    GstElement *m_source = nullptr;
    GstElement *m_tee = nullptr;
    std::shared_ptr<Blanking> m_blanking;
    VideoFrameSource *m_frames = nullptr;
    int m_cameraIndex = 0;
};
