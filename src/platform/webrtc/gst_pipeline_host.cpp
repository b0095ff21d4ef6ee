#include "platform/webrtc/gst_support.h"

#include "platform/webrtc/gst_pipeline_host.h"

#include "core/logging.h"
#include "platform/webrtc/rtc_types.h"

#include <QtConcurrent/QtConcurrentRun>

using namespace gstsupport;

namespace {

void makeCertificate()
{
    // The DTLS elements share one process-wide certificate, made when the first of them is.
    g_autoptr(GstElement) dtls = gst_element_factory_make("dtlsdec", nullptr);
}

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto &handle = Handle<GstPipelineHost>::of(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar *debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        QString text = (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? QStringLiteral("error: ")
                                                                        : QStringLiteral("warning: "))
            + errorText(error) + QStringLiteral(" (") + QString::fromUtf8(GST_OBJECT_NAME(message->src))
            + u')';
        // The last line of the details says why, e.g. "streaming stopped, reason not-negotiated (-4)".
        const QString why = QString::fromUtf8(debug).trimmed().section(u'\n', -1);
        if (!why.isEmpty())
            text += QStringLiteral(": ") + why;
        post(handle.target, [text](GstPipelineHost &) { logLine(QStringLiteral("[WebRTC] GStreamer ") + text); });
        break;
    }
    case GST_MESSAGE_LATENCY:
        post(handle.target, [](GstPipelineHost &host) { gst_bin_recalculate_latency(GST_BIN(host.pipeline())); });
        break;
    default:
        break;
    }
    return GST_BUS_DROP;
}

} // namespace

GstPipelineHost::GstPipelineHost(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    ensureInitialized();
    m_certificate = QtConcurrent::run(&makeCertificate);
    m_pipeline.reset(gst_pipeline_new(uniqueName("oskel-media").constData()));
    setSyncHandler(m_pipeline.get(), &onBusMessage, Handle<GstPipelineHost>::make(this),
                   &Handle<GstPipelineHost>::freeNotify);
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
}

GstPipelineHost::~GstPipelineHost()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    setSyncHandler(m_pipeline.get(), nullptr, nullptr, nullptr);
    m_pipeline.reset();
    m_certificate.waitForFinished();
}

void GstPipelineHost::add(GstElement *bin)
{
    gst_bin_add(GST_BIN(m_pipeline.get()), bin);
    gst_element_sync_state_with_parent(bin);
}

void GstPipelineHost::remove(GstElement *bin)
{
    g_autoptr(GstElement) kept = GST_ELEMENT(gst_object_ref(bin));
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline.get()), bin);
}

// All prefixes share the counter: if the first call gives "a-1", a following call for "b" gives
// "b-2".
QByteArray GstPipelineHost::uniqueName(const char *prefix)
{
    static std::atomic<int> counter{0};
    return QByteArray(prefix) + '-' + QByteArray::number(++counter);
}

void GstPipelineHost::waitForCertificate()
{
    m_certificate.waitForFinished();
}
