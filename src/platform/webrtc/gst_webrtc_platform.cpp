#include "platform/webrtc/gst_webrtc_platform.h"

#include "platform/preferences.h"
#include "platform/webrtc/gst_local_track.h"
#include "platform/webrtc/gst_peer_connection.h"
#include "platform/webrtc/ice_server_uris.h"
#include "platform/webrtc/media_constraints.h"

#include <QUuid>

#include <algorithm>

GstWebRtcPlatform::GstWebRtcPlatform(GstPipelineHost::Options options)
    : m_host(std::make_shared<GstPipelineHost>(std::move(options)))
{
}

// Gives up only this object's share of the host; a peer connection still alive holds its own and
// keeps the pipeline playing.
GstWebRtcPlatform::~GstWebRtcPlatform() = default;

GstPipelineHost::Options GstWebRtcPlatform::optionsFrom(const PreferencesStore &prefs, bool fakeByDefault)
{
    GstPipelineHost::Options options;
    const QString fake = prefs.value(QStringLiteral("media/fakeDevices")).value_or(QString()).trimmed().toLower();
    options.fakeDevices = fake.isEmpty() ? fakeByDefault : (fake == QLatin1String("true") || fake == QLatin1String("1"));
    const QString addresses = prefs.value(QStringLiteral("media/iceLocalAddresses")).value_or(QString());
    for (const QString &address : addresses.split(u',', Qt::SkipEmptyParts))
        if (!address.trimmed().isEmpty())
            options.localAddresses.append(address.trimmed());
    bool ok = false;
    const int silence = prefs.value(QStringLiteral("media/peerSilenceMs")).value_or(QString()).toInt(&ok);
    if (ok && silence >= 0)
        options.peerSilenceMs = silence;
    return options;
}

PeerConnectionPtr GstWebRtcPlatform::createPeerConnection(const Json &configuration, const Json &)
{
    return std::make_shared<GstPeerConnection>(m_host, IceServerUris::fromConfiguration(configuration));
}

QCoro::Task<MediaStreamPtr> GstWebRtcPlatform::getUserMedia(Json constraints)
{
    const MediaConstraints wanted = MediaConstraints::parse(constraints);
    auto stream = std::make_shared<MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QList<MediaStreamTrackPtr> made;
    try {
        if (wanted.audio)
            made.append(std::make_shared<GstLocalTrack>(m_host, TrackKind::Audio, GstLocalTrack::Format()));
        if (wanted.video) {
            // Starts from the default format, so a size or rate the constraints leave out keeps
            // its default.
            GstLocalTrack::Format format;
            format.width = wanted.video->width.value_or(format.width);
            format.height = wanted.video->height.value_or(format.height);
            // A request for 60 becomes 30, and 0 becomes 1.
            format.fps = std::clamp(wanted.video->frameRate.value_or(format.fps), 1, 30);
            // The limits only lower the size; a smaller request is kept.
            if (m_host->options().fakeDevices) {
                // The fake camera has the picture of a modest webcam.
                format.width = std::min(format.width, kFakeWidth);
                format.height = std::min(format.height, kFakeHeight);
            }
            made.append(std::make_shared<GstLocalTrack>(m_host, TrackKind::Video, format));
        }
    } catch (...) {
        // When the video track fails after the audio track was made, the audio track is stopped
        // before the error goes on.
        for (const MediaStreamTrackPtr &track : made)
            track->stop();
        throw;
    }
    // Tracks join the stream only once all of them exist; with neither kind wanted the stream is
    // empty.
    for (const MediaStreamTrackPtr &track : made)
        stream->addTrack(track);
    co_return stream;
}

// Does nothing with the flag and completes at once.
QCoro::Task<> GstWebRtcPlatform::setSpeakerphoneOn(bool)
{
    co_return;
}
