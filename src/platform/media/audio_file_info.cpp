/*
 * Checks that the path is a file, runs GStreamer's discoverer on it synchronously and copies what
 * it found into a plain struct. Every failure goes through one lambda that fills the optional
 * error text and returns nothing. GStreamer objects are released on scope exit, except the stream
 * list, which is freed by hand.
 */
#include "platform/webrtc/gst_support.h"

#include <gst/pbutils/pbutils.h>

#include "platform/media/audio_file_info.h"

#include "platform/webrtc/rtc_types.h"

#include <QFileInfo>
#include <QUrl>

using namespace gstsupport;

namespace {

QString capsName(GstCaps *caps)
{
    // Empty or missing caps give an empty string, since there is no first structure to read a name
    // from.
    return caps && gst_caps_get_size(caps) > 0 ? QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)))
                                               : QString();
}

} // namespace

std::optional<AudioFileInfo> AudioFileInfo::read(const QString &path, QString *error, int timeoutMs)
{
    auto fail = [error](const QString &why) -> std::optional<AudioFileInfo> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("no such file: ") + path);
    try {
        ensureInitialized();
    } catch (const RtcError &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    g_autoptr(GError) gerror = nullptr;
    // The timeout is converted to nanoseconds: 10,000 ms becomes 10,000,000,000.
    g_autoptr(GstDiscoverer) discoverer = gst_discoverer_new(GstClockTime(timeoutMs) * GST_MSECOND, &gerror);
    if (!discoverer)
        return fail(errorText(gerror));
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
    g_autoptr(GstDiscovererInfo) found = gst_discoverer_discover_uri(discoverer, uri.constData(), &gerror);
    // A result other than OK is refused even when some information came back; gerror may still be
    // null then, hence the fixed text.
    if (!found || gst_discoverer_info_get_result(found) != GST_DISCOVERER_OK)
        return fail(gerror ? errorText(gerror) : QStringLiteral("not a media file GStreamer reads"));
    GList *audio = gst_discoverer_info_get_audio_streams(found);
    if (!audio) {
        gst_discoverer_stream_info_list_free(audio);
        return fail(QStringLiteral("no audio stream"));
    }
    // Borrowed from the list, so the list may be freed only after the last use of stream.
    auto *stream = GST_DISCOVERER_AUDIO_INFO(audio->data);
    AudioFileInfo info;
    // Nanoseconds are cut to whole milliseconds: 1,999,999 ns gives 1.
    info.durationMs = qint64(gst_discoverer_info_get_duration(found) / GST_MSECOND);
    info.channels = int(gst_discoverer_audio_info_get_channels(stream));
    info.sampleRate = int(gst_discoverer_audio_info_get_sample_rate(stream));
    g_autoptr(GstCaps) caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(stream));
    info.codec = capsName(caps);
    if (caps && gst_caps_get_size(caps) > 0)
        if (const gchar *profile = gst_structure_get_string(gst_caps_get_structure(caps, 0), "profile"))
            info.profile = QString::fromUtf8(profile);
    g_autoptr(GstDiscovererStreamInfo) top = gst_discoverer_info_get_stream_info(found);
    if (top) {
        g_autoptr(GstCaps) topCaps = gst_discoverer_stream_info_get_caps(top);
        info.container = capsName(topCaps);
    }
    gst_discoverer_stream_info_list_free(audio);
    return info;
}
