#include "platform/webrtc/gst_support.h"

#include "platform/webrtc/gst_local_track.h"

#include "platform/webrtc/gst_frame_sink.h"
#include "platform/webrtc/gst_pipeline_host.h"
#include "platform/webrtc/video_frame_source.h"

#include <gst/video/video.h>

#include <QUuid>

#include <cstring>

using namespace gstsupport;

namespace {

// The fake camera's two pictures: a moving ball ("front") and colour bars ("back").
constexpr const char *kFakePatterns[] = {"ball", "smpte"};

// Keeps a failure of one consumer of the encoded stream inside its branch. The tee hands a
// fatal flow result of any branch back to the encoder, which stops the capture for every
// connection that sends it; this sits in the branch's link (the chain of the ghost pad's inner
// pad) and turns such a result into a dropped buffer. A fatal result cuts the branch off for
// good and is reported once; a flushing branch (going down, or flushing) only loses that buffer.
// Runs on the streaming thread.
struct BranchGuard
{
    QByteArray label; // which connection and track, for the report
    // Goes from false to true once and is never reset; a consumer that was cut off needs a new
    // branch to receive data again.
    std::atomic<bool> cut{false};

    static BranchGuard &of(gpointer data) { return *static_cast<BranchGuard *>(data); }
    static void free(gpointer data) { delete static_cast<BranchGuard *>(data); }

    // What downstream answered, as the tee should see it.
    GstFlowReturn settle(GstPad *inner, GstFlowReturn result)
    {
        // Not-linked passes through because the tee is set to tolerate it. An error or
        // end-of-stream result cuts the branch, while flushing does not; in both cases the tee is
        // told OK.
        if (result >= GST_FLOW_OK || result == GST_FLOW_NOT_LINKED)
            return result;
        // exchange() returns the earlier value, so only the first fatal result is reported.
        if (result != GST_FLOW_FLUSHING && !cut.exchange(true))
            report(inner, result);
        return GST_FLOW_OK;
    }

    // A warning on the bus from the track's bin (the bus handler logs it on the GUI thread).
    void report(GstPad *inner, GstFlowReturn result) const
    {
        g_autoptr(GstObject) ghost = gst_object_get_parent(GST_OBJECT(inner));
        g_autoptr(GstObject) bin = ghost ? gst_object_get_parent(ghost) : nullptr;
        if (bin) {
            g_autoptr(GError) error = g_error_new(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                                                  "a sender failed and was cut off from the capture (%s)",
                                                  label.constData());
            g_autofree gchar *debug =
                g_strdup_printf("streaming stopped, reason %s (%d)", gst_flow_get_name(result), int(result));
            gst_element_post_message(GST_ELEMENT(bin), gst_message_new_warning(bin, error, debug));
        }
    }

    // A chain function owns the buffer it receives: a cut branch must release it itself, while the
    // default function takes it over when passing it on.
    static GstFlowReturn chain(GstPad *pad, GstObject *parent, GstBuffer *buffer)
    {
        auto &self = of(pad->chaindata);
        if (self.cut.load(std::memory_order_relaxed)) {
            gst_buffer_unref(buffer);
            return GST_FLOW_OK;
        }
        return self.settle(pad, gst_proxy_pad_chain_default(pad, parent, buffer));
    }

    // The same for buffer lists, which the tee may push instead of single buffers; without it a
    // failing list would get past the guard.
    static GstFlowReturn chainList(GstPad *pad, GstObject *parent, GstBufferList *list)
    {
        auto &self = of(pad->chainlistdata);
        if (self.cut.load(std::memory_order_relaxed)) {
            gst_buffer_list_unref(list);
            return GST_FLOW_OK;
        }
        return self.settle(pad, gst_proxy_pad_chain_list_default(pad, parent, list));
    }

    // Puts a guard into the link of a branch's ghost pad.
    static void install(GstPad *ghost, QByteArray label)
    {
        g_autoptr(GstPad) inner = GST_PAD(gst_proxy_pad_get_internal(GST_PROXY_PAD(ghost)));
        // Both functions share one guard: the chain function owns it, the list one borrows it.
        auto *guard = new BranchGuard{std::move(label)};
        gst_pad_set_chain_list_function_full(inner, &chainList, guard, nullptr);
        gst_pad_set_chain_function_full(inner, &chain, guard, &free);
    }
};

// Real cameras: points source at the next video source the system lists (index counts them).
// False when there is no other camera or it cannot be started.
bool switchToNextCamera(GstElement *source, int &index)
{
    g_autoptr(GstDeviceMonitor) monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    g_autolist(GstDevice) devices = gst_device_monitor_get_devices(monitor);
    const guint count = g_list_length(devices);
    if (count < 2)
        return false;
    index = int((index + 1) % count);
    auto *device = static_cast<GstDevice *>(g_list_nth_data(devices, guint(index)));
    g_autoptr(GstStructure) properties = gst_device_get_properties(device);
    const gchar *path = properties ? gst_structure_get_string(properties, "device.path") : nullptr;
    if (!path)
        return false;
    gst_element_set_state(source, GST_STATE_NULL);
    g_object_set(source, "device", path, nullptr);
    return gst_element_sync_state_with_parent(source);
}

} // namespace

// Read by the probe on the streaming thread; written on the GUI thread.
struct GstLocalTrack::Blanking
{
    std::atomic<bool> blank{false};
    TrackKind kind = TrackKind::Audio;

    static GstPadProbeReturn probe(GstPad *pad, GstPadProbeInfo *info, gpointer data)
    {
        auto &self = **static_cast<std::shared_ptr<Blanking> *>(data);
        if (!self.blank.load(std::memory_order_relaxed))
            return GST_PAD_PROBE_OK;
        GstBuffer *buffer = gst_buffer_make_writable(gst_pad_probe_info_get_buffer(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        if (self.kind == TrackKind::Audio) {
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
                std::memset(map.data, 0, map.size);
                gst_buffer_unmap(buffer, &map);
            }
            return GST_PAD_PROBE_OK;
        }
        GstVideoInfo videoInfo;
        bool known = false;
        {
            g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
            known = caps && gst_video_info_from_caps(&videoInfo, caps);
        }
        GstVideoFrame frame;
        if (known && gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) {
            for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
                const int rows = plane == 0 ? GST_VIDEO_FRAME_HEIGHT(&frame) : (GST_VIDEO_FRAME_HEIGHT(&frame) + 1) / 2;
                std::memset(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane), plane == 0 ? 16 : 128,
                            size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) * size_t(rows));
            }
            gst_video_frame_unmap(&frame);
        }
        return GST_PAD_PROBE_OK;
    }
    static void free(gpointer data) { delete static_cast<std::shared_ptr<Blanking> *>(data); }
};

GstLocalTrack::GstLocalTrack(std::shared_ptr<GstPipelineHost> host, TrackKind kind, Format format, QObject *parent)
    : MediaStreamTrack(kind, QUuid::createUuid().toString(QUuid::WithoutBraces), false, parent)
    , m_host(std::move(host))
    , m_blanking(std::make_shared<Blanking>())
{
    m_blanking->kind = kind;
    m_bin.reset(GST_ELEMENT(gst_object_ref_sink(
        gst_bin_new(GstPipelineHost::uniqueName(kind == TrackKind::Audio ? "mic" : "camera").constData()))));
    try {
        if (kind == TrackKind::Audio)
            buildAudio();
        else
            buildVideo(format);
    } catch (...) {
        m_bin.reset();
        throw;
    }
    m_host->add(m_bin.get());
    if (gst_element_get_state(m_bin.get(), nullptr, nullptr, 0) == GST_STATE_CHANGE_FAILURE) {
        m_host->remove(m_bin.get());
        m_bin.reset();
        throw RtcError(kind == TrackKind::Audio ? QStringLiteral("the microphone cannot be opened")
                                                : QStringLiteral("the camera cannot be opened"));
    }
}

GstLocalTrack::~GstLocalTrack()
{
    stop();
}

const char *GstLocalTrack::codec() const
{
    return kind() == TrackKind::Audio ? "OPUS" : "VP8";
}

GstElement *GstLocalTrack::makeSource()
{
    const bool fake = m_host->options().fakeDevices;
    GstElement *source;
    if (kind() == TrackKind::Audio) {
        source = make(fake ? "audiotestsrc" : "pulsesrc");
        // A live source produces data at the pace of the clock, as a real device would, rather
        // than as fast as it can.
        if (fake)
            g_object_set(source, "is-live", TRUE, "freq", 440.0, "volume", 0.2, nullptr);
    } else {
        source = make(fake ? "videotestsrc" : "v4l2src");
        if (fake) {
            g_object_set(source, "is-live", TRUE, nullptr);
            gst_util_set_object_arg(G_OBJECT(source), "pattern", kFakePatterns[0]);
        }
    }
    return source;
}

void GstLocalTrack::buildAudio()
{
    m_source = makeSource();
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *filter = make("capsfilter");
    g_autoptr(GstCaps) raw = caps(QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1"));
    g_object_set(filter, "caps", raw, nullptr);
    GstElement *queue = make("queue");
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(200 * GST_MSECOND),
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    GstElement *encoder = make("opusenc");
    g_object_set(encoder, "bitrate", 32000, nullptr);
    gst_bin_add_many(GST_BIN(m_bin.get()), m_source, convert, resample, filter, queue, encoder, nullptr);
    gst_element_link_many(m_source, convert, resample, filter, queue, encoder, nullptr);
    g_autoptr(GstPad) raw_pad = gst_element_get_static_pad(filter, "src");
    gst_pad_add_probe(raw_pad, GST_PAD_PROBE_TYPE_BUFFER, &Blanking::probe,
                      new std::shared_ptr<Blanking>(m_blanking), &Blanking::free);
    addEncodedTee(encoder);
}

void GstLocalTrack::buildVideo(const Format &format)
{
    m_frames = new VideoFrameSource(this);
    m_source = makeSource();
    GstElement *convert = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *filter = make("capsfilter");
    g_autoptr(GstCaps) raw = caps(QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1")
                                      .arg(format.width)
                                      .arg(format.height)
                                      .arg(format.fps));
    g_object_set(filter, "caps", raw, nullptr);
    GstElement *rawTee = make("tee");
    GstElement *previewQueue = make("queue");
    g_object_set(previewQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(previewQueue), "leaky", "downstream");
    GstElement *preview = makeFrameSink(m_frames->tap());
    GstElement *queue = make("queue");
    g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    GstElement *encoder = make("vp8enc");
    g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "target-bitrate", 1'000'000, "keyframe-max-dist", 60,
                 "lag-in-frames", 0, "threads", 2, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "default");
    gst_bin_add_many(GST_BIN(m_bin.get()), m_source, convert, scale, rate, filter, rawTee, previewQueue, preview, queue,
                     encoder, nullptr);
    gst_element_link_many(m_source, convert, scale, rate, filter, rawTee, nullptr);
    gst_element_link_many(rawTee, previewQueue, preview, nullptr);
    gst_element_link_many(rawTee, queue, encoder, nullptr);
    g_autoptr(GstPad) rawPad = gst_element_get_static_pad(filter, "src");
    gst_pad_add_probe(rawPad, GST_PAD_PROBE_TYPE_BUFFER, &Blanking::probe,
                      new std::shared_ptr<Blanking>(m_blanking), &Blanking::free);
    addEncodedTee(encoder);
}

void GstLocalTrack::addEncodedTee(GstElement *encoder)
{
    // The tee always keeps one consumer, so that a connection leaving never stalls the encoder.
    m_tee = make("tee");
    g_object_set(m_tee, "allow-not-linked", TRUE, nullptr);
    GstElement *keepAlive = make("fakesink");
    g_object_set(keepAlive, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(m_bin.get()), m_tee, keepAlive, nullptr);
    gst_element_link_many(encoder, m_tee, keepAlive, nullptr);
}

QByteArray GstLocalTrack::branchLabel(GstPad *sinkPad) const
{
    QByteArray consumer = "unknown";
    g_autoptr(GstElement) owner = gst_pad_get_parent_element(sinkPad);
    if (owner)
        consumer = GST_OBJECT_NAME(owner);
    return QByteArray(kind() == TrackKind::Audio ? "audio" : "video") + " track " + id().toUtf8() + " to "
        + consumer;
}

GstLocalTrack::Branch GstLocalTrack::attach(GstPad *sinkPad)
{
    if (isEnded() || !m_bin)
        throw RtcError(QStringLiteral("the track has ended"));
    Branch branch;
    branch.teePad.reset(gst_element_request_pad_simple(m_tee, "src_%u"));
    // The tee pushes into its new pad at once: the ghost pad is guarded and active before it
    // becomes the pad's peer (an inactive one would answer "flushing", which stops the encoder).
    branch.ghost.reset(GST_PAD(gst_object_ref_sink(gst_ghost_pad_new_no_target(nullptr, GST_PAD_SRC))));
    BranchGuard::install(branch.ghost.get(), branchLabel(sinkPad));
    gst_pad_set_active(branch.ghost.get(), TRUE);
    gst_element_add_pad(m_bin.get(), branch.ghost.get());
    gst_ghost_pad_set_target(GST_GHOST_PAD(branch.ghost.get()), branch.teePad.get());
    if (gst_pad_link(branch.ghost.get(), sinkPad) != GST_PAD_LINK_OK) {
        detach(branch);
        throw RtcError(QStringLiteral("the track cannot be linked"));
    }
    requestKeyFrame();
    return branch;
}

void GstLocalTrack::detach(Branch &branch)
{
    if (!branch.teePad)
        return;
    if (m_bin && !isEnded()) {
        {
            g_autoptr(GstPad) peer = gst_pad_get_peer(branch.ghost.get());
            if (peer)
                gst_pad_unlink(branch.ghost.get(), peer);
        }
        // The tee lets go of the pad (waiting for a push under way) before the ghost pad goes
        // inactive, for the same reason as in attach().
        gst_element_release_request_pad(m_tee, branch.teePad.get());
        removeGhostPad(m_bin.get(), branch.ghost.get());
    }
    branch.ghost.reset();
    branch.teePad.reset();
}

void GstLocalTrack::requestKeyFrame()
{
    if (kind() != TrackKind::Video || !m_tee || isEnded())
        return;
    g_autoptr(GstPad) sink = gst_element_get_static_pad(m_tee, "sink");
    g_autoptr(GstPad) peer = gst_pad_get_peer(sink);
    if (peer)
        gst_pad_send_event(peer, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

QCoro::Task<bool> GstLocalTrack::switchCamera()
{
    if (kind() != TrackKind::Video || isEnded() || !m_source)
        co_return false;
    if (m_host->options().fakeDevices) {
        m_cameraIndex = 1 - m_cameraIndex;
        gst_util_set_object_arg(G_OBJECT(m_source), "pattern", kFakePatterns[m_cameraIndex]);
        co_return true;
    }
    co_return switchToNextCamera(m_source, m_cameraIndex);
}

void GstLocalTrack::applyEnabled(bool enabled)
{
    // Takes effect with the next raw buffer; the source and encoder are not stopped.
    m_blanking->blank.store(!enabled);
}

void GstLocalTrack::onStop()
{
    if (!m_bin)
        return;
    m_host->remove(m_bin.get());
    m_bin.reset();
    m_source = nullptr;
    m_tee = nullptr;
}
