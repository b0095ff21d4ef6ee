/*
 * Plays an encoded sound over and over until told to stop. start loads the bytes if it has none
 * yet and builds the pipeline, feed pushes the whole sound and starts playback, and the
 * end-of-stream message leads through onBusMessage to onEnd, which feeds it again. A non-null
 * m_pipeline means ringing; errors end in fail, which tears the pipeline down through stop.
 */
#include "platform/webrtc/gst_support.h"

#include "platform/ring_tone.h"

#include "core/logging.h"
#include "platform/webrtc/rtc_types.h"

#include <gst/app/gstappsrc.h>

#include <QFile>

using namespace gstsupport;

namespace {

// GStreamer calls this on the thread that posts the message, so the work is handed to the object
// through post. The slots are private and are therefore invoked by name.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto &handle = Handle<RingTone>::of(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        post(handle.target, [](RingTone &tone) { QMetaObject::invokeMethod(&tone, "onEnd", Qt::DirectConnection); });
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        g_autoptr(GError) error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = errorText(error);
        post(handle.target, [text](RingTone &tone) {
            QMetaObject::invokeMethod(&tone, "fail", Qt::DirectConnection, Q_ARG(QString, text));
        });
    }
    return GST_BUS_DROP;
}

} // namespace

RingTone::RingTone(const QString &path, bool fakeSink, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_fakeSink(fakeSink)
{
}

RingTone::~RingTone()
{
    stop();
}

void RingTone::start()
{
    if (m_pipeline)
        return;
    m_rounds = 0;
    if (m_sound.isEmpty()) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly))
            m_sound = file.readAll();
        if (m_sound.isEmpty()) {
            fail(QStringLiteral("cannot read ") + m_path);
            return;
        }
    }
    try {
        ensureInitialized();
    } catch (const RtcError &e) {
        fail(QString::fromStdString(e.what()));
        return;
    }
    const QByteArray description = QByteArrayLiteral("appsrc name=sound ! decodebin ! audioconvert ! audioresample ! ")
        + (m_fakeSink ? QByteArrayLiteral("fakesink sync=true") : QByteArrayLiteral("autoaudiosink"));
    g_autoptr(GError) error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (!pipeline || error) {
        if (pipeline)
            gst_object_unref(pipeline);
        fail(errorText(error));
        return;
    }
    // gst_parse_launch can return a floating reference; sinking it gives m_pipeline a reference of
    // its own to release.
    if (g_object_is_floating(pipeline))
        gst_object_ref_sink(pipeline);
    m_pipeline.reset(pipeline);
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &onBusMessage, Handle<RingTone>::make(this), &Handle<RingTone>::freeNotify);
    feed();
}

void RingTone::feed()
{
    g_autoptr(GstElement) source = gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sound");
    // The buffer gets its own copy of the bytes and the push takes ownership of that buffer,
    // leaving m_sound intact for the next round.
    gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(m_sound.constData(), gsize(m_sound.size())));
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(QStringLiteral("the audio output cannot start"));
        return;
    }
    ++m_rounds;
    emit roundStarted();
}

void RingTone::onEnd()
{
    // An end can still arrive after stop has released the pipeline, when there is nothing left to
    // feed.
    if (!m_pipeline)
        return;
    // Once more from the beginning.
    gst_element_set_state(m_pipeline.get(), GST_STATE_READY);
    feed();
}

void RingTone::fail(const QString &reason)
{
    logLine(QStringLiteral("[Ring] Cannot play the ring tone: ") + reason);
    stop();
    emit failed(reason);
}

void RingTone::stop()
{
    if (!m_pipeline)
        return;
    // A pipeline must reach NULL before its last reference is dropped, so this comes before the
    // reset.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    g_autoptr(GstBus) bus = gst_element_get_bus(m_pipeline.get());
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    m_pipeline.reset();
}
