/*
 * Helpers for local capture and offers that keep no state of their own and work on the stream they
 * are given.
 */
#include "services/calls/local_media.h"

#include "platform/webrtc/media_stream_track.h"

void LocalMedia::setEnabled(const MediaStreamPtr &stream, TrackKind kind, bool enabled)
{
    if (!stream)
        return;
    // Tracks are switched, not removed, so the same call with the opposite flag restores them.
    const QList<MediaStreamTrackPtr> tracks = kind == TrackKind::Audio ? stream->getAudioTracks() : stream->getVideoTracks();
    for (const MediaStreamTrackPtr &track : tracks)
        track->setEnabled(enabled);
}

QCoro::Task<bool> LocalMedia::switchCamera(MediaStreamPtr stream)
{
    if (!stream || stream->getVideoTracks().isEmpty())
        co_return false;
    const MediaStreamTrackPtr track = stream->getVideoTracks().first();
    co_await track->switchCamera();
    co_return true;
}

nlohmann::ordered_json LocalMedia::offerConstraints(bool receiveVideo)
{
    nlohmann::ordered_json constraints = nlohmann::ordered_json::object();
    constraints["offerToReceiveAudio"] = true;
    // The key is written for false too, so an audio offer declines video explicitly.
    constraints["offerToReceiveVideo"] = receiveVideo;
    return constraints;
}
