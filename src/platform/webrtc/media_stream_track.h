#pragma once

#include "platform/webrtc/rtc_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class VideoFrameSource;

// MediaStreamTrack: one audio or video source, local (captured here) or remote (received on a
// peer connection). A disabled track sends silence or black frames; a stopped track has ended
// for good. Lives on the GUI thread.
class MediaStreamTrack : public QObject
{
    Q_OBJECT

public:
    MediaStreamTrack(TrackKind kind, QString id, bool remote, QObject *parent = nullptr);
    ~MediaStreamTrack() override;

    QString id() const { return m_id; }
    TrackKind kind() const { return m_kind; }
    bool isRemote() const { return m_remote; }

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isEnded() const { return m_ended; }
    // Ends the track (releases the capture of a local track). Later calls do nothing.
    void stop();

    // Local video tracks: moves to the next camera. False when there is no other one.
    virtual QCoro::Task<bool> switchCamera();
    // Video tracks: where their frames come out (the local picture or the decoded remote
    // frames). Null for audio tracks.
    virtual VideoFrameSource *frameSource() { return nullptr; }
    // Remote tracks: decoded audio buffers or video frames received so far.
    virtual quint64 mediaReceived() const { return 0; }

signals:
    void enabledChanged(bool enabled);
    void ended();

protected:
    virtual void applyEnabled(bool) {}
    virtual void onStop() {}

private:
    TrackKind m_kind;
    QString m_id;
    bool m_remote;
    bool m_enabled = true;
    bool m_ended = false;
};
