#include "platform/webrtc/media_stream.h"

MediaStream::MediaStream(QString id, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
{
}

MediaStream::~MediaStream() = default;

void MediaStream::addTrack(MediaStreamTrackPtr track)
{
    if (m_disposed || !track || m_tracks.contains(track))
        return;
    m_tracks.append(std::move(track));
    emit tracksChanged();
}

void MediaStream::removeTrack(const MediaStreamTrackPtr &track)
{
    if (m_tracks.removeAll(track) > 0)
        emit tracksChanged();
}

void MediaStream::dispose()
{
    m_disposed = true;
    if (m_tracks.isEmpty())
        return;
    m_tracks.clear();
    emit tracksChanged();
}

QList<MediaStreamTrackPtr> MediaStream::tracksOf(TrackKind kind) const
{
    QList<MediaStreamTrackPtr> out;
    for (const MediaStreamTrackPtr &track : m_tracks)
        if (track->kind() == kind)
            out.append(track);
    return out;
}
