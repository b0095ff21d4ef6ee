#include "platform/webrtc/gst_support.h"

#include "platform/webrtc/gst_receive_chain.h"

#include "platform/webrtc/gst_frame_sink.h"
#include "platform/webrtc/video_frame_source.h"

#include <QUuid>

#include <vector>

namespace gstsupport {

namespace {

// Setting a property the installed plugin does not have makes GLib print a warning, so it is
// looked up first.
void setIfPresent(GstElement *element, const char *property, gboolean value)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, value, nullptr);
}

GstElement *dropSink()
{
    // Without sync, buffers are dropped on arrival instead of waiting for the clock; without
    // async, the sink does not hold up a state change until its first buffer.
    GstElement *sink = make("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    return sink;
}

GstElement *audioSink(bool fakeDevices)
{
    if (fakeDevices)
        return dropSink();
    // The sink bin completes asynchronous state changes of its child by itself, so the surrounding
    // pipeline does not have to wait for them.
    GstElement *sink = make("autoaudiosink");
    g_object_set(sink, "async-handling", TRUE, nullptr);
    return sink;
}

} // namespace

std::optional<ReceivedTrack> decodeReceivedPad(GstElement *bin, GstPad *pad, bool fakeDevices)
{
    g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const QByteArray encoding = QByteArray(gst_structure_get_string(s, "encoding-name")).toUpper();

    std::optional<ReceivedTrack> track;
    std::vector<GstElement *> chain;
    GstElement *counted = nullptr; // its src pad carries the decoded media
    try {
        if (encoding == "OPUS") {
            GstElement *decoder = make("opusdec");
            chain = {make("rtpopusdepay"), decoder, make("audioconvert"), make("audioresample"),
                     audioSink(fakeDevices)};
            counted = decoder;
            track = ReceivedTrack{TrackKind::Audio, {}, std::make_shared<FrameTap>()};
        } else if (encoding == "VP8") {
            GstElement *depay = make("rtpvp8depay");
            setIfPresent(depay, "request-keyframe", TRUE);
            setIfPresent(depay, "wait-for-keyframe", TRUE);
            track = ReceivedTrack{TrackKind::Video, {}, std::make_shared<FrameTap>()};
            chain = {depay, make("vp8dec"), make("videoconvert"), makeFrameSink(track->tap)};
        } else {
            chain = {dropSink()};
        }
    } catch (...) {
        for (GstElement *element : chain)
            gst_object_unref(gst_object_ref_sink(element));
        chain = {dropSink()};
        track.reset();
    }
    if (track) {
        const QByteArray padName = GST_PAD_NAME(pad);
        bool ok = false;
        const int mline = padName.startsWith("src_") ? padName.mid(4).toInt(&ok) : -1;
        track->mline = ok ? mline : -1;
        track->trackId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    for (GstElement *element : chain)
        gst_bin_add(GST_BIN(bin), element);
    for (size_t i = 1; i < chain.size(); ++i)
        gst_element_link(chain[i - 1], chain[i]);
    if (counted) {
        g_autoptr(GstPad) decoded = gst_element_get_static_pad(counted, "src");
        countBuffers(decoded, track->tap);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    g_autoptr(GstPad) sink = gst_element_get_static_pad(chain.front(), "sink");
    gst_pad_link(pad, sink);
    return track;
}

} // namespace gstsupport
