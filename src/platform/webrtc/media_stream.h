#pragma once

#include "platform/webrtc/media_stream_track.h"

#include <QList>
#include <QObject>

#include <memory>

using MediaStreamTrackPtr = std::shared_ptr<MediaStreamTrack>;

// MediaStream: an ordered set of tracks under one id (a capture, or what one remote party
// sends). Lives on the GUI thread.
class MediaStream : public QObject
{
    Q_OBJECT

public:
    explicit MediaStream(QString id, QObject *parent = nullptr);
    ~MediaStream() override;

    QString id() const { return m_id; }
    QList<MediaStreamTrackPtr> getTracks() const { return m_tracks; }
    QList<MediaStreamTrackPtr> getAudioTracks() const { return tracksOf(TrackKind::Audio); }
    QList<MediaStreamTrackPtr> getVideoTracks() const { return tracksOf(TrackKind::Video); }

    void addTrack(MediaStreamTrackPtr track);
    void removeTrack(const MediaStreamTrackPtr &track);
    // Lets go of every track; a disposed stream stays empty. Tracks are not stopped here: the
    // owner of a capture stops its tracks first.
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void tracksChanged();

private:
    QList<MediaStreamTrackPtr> tracksOf(TrackKind kind) const;

    QString m_id;
    QList<MediaStreamTrackPtr> m_tracks;
    bool m_disposed = false;
};

using MediaStreamPtr = std::shared_ptr<MediaStream>;
