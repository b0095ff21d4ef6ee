/*
 * Pad probes write the arrival time of incoming buffers into one shared atomic, and a timer in the
 * object's own thread compares it with the clock. Only nicesrc elements added after construction
 * get a probe, so create this before they appear.
 */
#include <gst/gst.h> // before Qt: GLib uses the word "signals"

#include "platform/webrtc/gst_peer_silence.h"

#include <cstring>

namespace {

using Stamp = std::shared_ptr<std::atomic<qint64>>;

GstPadProbeReturn stampPacket(GstPad *, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<Stamp *>(data))->store(g_get_monotonic_time(), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void freeStamp(gpointer data)
{
    delete static_cast<Stamp *>(data);
}

// GstBin::deep-element-added: a new ICE source gets a probe on its output.
void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    GstPad *src = gst_element_get_static_pad(element, "src");
    if (!src)
        return;
    // Each probe owns a heap copy of the shared pointer, so the stamp stays valid if packets still
    // flow after the GstPeerSilence is gone.
    gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &stampPacket,
                      new Stamp(*static_cast<Stamp *>(data)), &freeStamp);
    gst_object_unref(src);
}

void freeClosureStamp(gpointer data, GClosure *)
{
    freeStamp(data);
}

} // namespace

GstPeerSilence::GstPeerSilence(GstElement *bin, int limitMs, std::function<void()> onSilence, QObject *parent)
    : QObject(parent)
    , m_bin(bin)
    , m_limitMs(limitMs)
    , m_onSilence(std::move(onSilence))
    , m_lastPacketUs(std::make_shared<std::atomic<qint64>>(0))
{
    m_handler = g_signal_connect_data(bin, "deep-element-added", G_CALLBACK(&onElementAdded), new Stamp(m_lastPacketUs),
                                      &freeClosureStamp, GConnectFlags(0));
    // A limit of 3000 ms gives a check every 300 ms, so a report can come about that much late.
    m_timer.setInterval(qBound(50, limitMs / 10, 500));
    connect(&m_timer, &QTimer::timeout, this, &GstPeerSilence::check);
}

GstPeerSilence::~GstPeerSilence()
{
    // No reference to the bin is taken, so it must still be alive here.
    g_signal_handler_disconnect(m_bin, m_handler);
}

void GstPeerSilence::arm()
{
    if (m_limitMs <= 0 || m_timer.isActive())
        return;
    // Without a fresh stamp, the initial 0 would count as a long silence.
    m_lastPacketUs->store(g_get_monotonic_time());
    m_timer.start();
}

void GstPeerSilence::disarm()
{
    m_timer.stop();
}

void GstPeerSilence::check()
{
    if (g_get_monotonic_time() - m_lastPacketUs->load() < qint64(m_limitMs) * 1000)
        return;
    // Stopping first lets the callback call arm() again.
    m_timer.stop();
    m_onSilence();
}
