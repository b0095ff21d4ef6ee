#pragma once

#include "platform/webrtc/media_stream.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVideoSink>

// Shows the first video track of a stream in a QVideoSink (the sink of a QML VideoOutput).
// Frames are copied only while a sink is set. Lives on the GUI thread.
class VideoRenderer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY changed)

public:
    explicit VideoRenderer(QObject *parent = nullptr);
    ~VideoRenderer() override;

    // Prepares the renderer; a renderer that is not initialised (or disposed) shows nothing.
    void initialize();
    bool isInitialized() const { return m_initialized; }
    // Releases the source and the sink; a disposed renderer can be initialised again.
    void dispose();

    const MediaStreamPtr &srcObject() const { return m_stream; }
    void setSrcObject(MediaStreamPtr stream);

    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

    // The source has a video track.
    bool hasVideo() const { return m_track != nullptr; }
    quint64 framesRendered() const { return m_rendered; }

signals:
    void changed();
    void videoSinkChanged();

private:
    void rebind();
    void detachTrack();
    void showFrame(const QVideoFrame &frame);

    bool m_initialized = false;
    MediaStreamPtr m_stream;
    MediaStreamTrackPtr m_track;
    QPointer<VideoFrameSource> m_source;
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_streamConnection;
    QMetaObject::Connection m_frameConnection;
    bool m_consuming = false;
    quint64 m_rendered = 0;
};
