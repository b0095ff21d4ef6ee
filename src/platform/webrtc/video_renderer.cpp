/*
 * Connects a stream's first video track to the sink. Changes of stream, sink, track list or
 * initialisation all lead to rebind(), which compares the wanted state with the current one and
 * attaches or detaches accordingly. Frames then arrive through showFrame() while the renderer is
 * registered as a consumer.
 */
#include "platform/webrtc/video_renderer.h"

#include "platform/webrtc/video_frame_source.h"

VideoRenderer::VideoRenderer(QObject *parent)
    : QObject(parent)
{
}

VideoRenderer::~VideoRenderer()
{
    detachTrack();
}

void VideoRenderer::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    rebind();
}

void VideoRenderer::dispose()
{
    // Cleared first, so the rebinds set off by the two setters attach nothing.
    m_initialized = false;
    setSrcObject(nullptr);
    setVideoSink(nullptr);
}

void VideoRenderer::setSrcObject(MediaStreamPtr stream)
{
    if (stream == m_stream)
        return;
    QObject::disconnect(m_streamConnection);
    m_stream = std::move(stream);
    if (m_stream)
        m_streamConnection = connect(m_stream.get(), &MediaStream::tracksChanged, this, &VideoRenderer::rebind);
    rebind();
}

void VideoRenderer::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink)
        return;
    m_sink = sink;
    rebind();
    emit videoSinkChanged();
}

void VideoRenderer::rebind()
{
    const bool hadVideo = hasVideo();
    MediaStreamTrackPtr track;
    if (m_initialized && m_stream) {
        const auto videos = m_stream->getVideoTracks();
        if (!videos.isEmpty())
            track = videos.first();
    }
    const bool wantFrames = track && m_sink;
    // With the same track and the same need for frames the registration stays, so the consumer is
    // not counted twice.
    if (track != m_track || wantFrames != m_consuming) {
        detachTrack();
        m_track = track;
        m_source = m_track ? m_track->frameSource() : nullptr;
        if (m_source && wantFrames) {
            m_source->addConsumer();
            m_consuming = true;
            m_frameConnection = connect(m_source, &VideoFrameSource::frameReady, this, &VideoRenderer::showFrame);
        }
    }
    if (hadVideo != hasVideo())
        emit changed();
}

void VideoRenderer::detachTrack()
{
    QObject::disconnect(m_frameConnection);
    // Gives back only a registration that rebind() made, keeping the source's count balanced.
    if (m_consuming && m_source)
        m_source->removeConsumer();
    m_consuming = false;
    m_source = nullptr;
    m_track.reset();
}

void VideoRenderer::showFrame(const QVideoFrame &frame)
{
    if (!m_sink)
        return;
    ++m_rendered;
    m_sink->setVideoFrame(frame);
}
