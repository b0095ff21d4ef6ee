#include "platform/webrtc/media_stream_track.h"

MediaStreamTrack::MediaStreamTrack(TrackKind kind, QString id, bool remote, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_id(std::move(id))
    , m_remote(remote)
{
}

MediaStreamTrack::~MediaStreamTrack() = default;

void MediaStreamTrack::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (!m_ended)
        applyEnabled(enabled);
    emit enabledChanged(enabled);
}

void MediaStreamTrack::stop()
{
    if (m_ended)
        return;
    m_ended = true;
    onStop();
    emit ended();
}

QCoro::Task<bool> MediaStreamTrack::switchCamera()
{
    co_return false;
}
