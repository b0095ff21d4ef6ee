/*
 * Wraps one GStreamer pipeline and turns its bus messages into a single Qt signal. The bus handler
 * runs on whichever thread posts a message, so it only extracts what is needed and posts the
 * emission to the object's thread. waitFor() listens to that same signal, which lets a coroutine
 * await a state or an error.
 */
#include "platform/webrtc/gst_support.h"

#include "platform/media/gst_audio_pipeline.h"

#include <QCoro/QCoroSignal>

using namespace gstsupport;

namespace {

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto &handle = Handle<GstAudioPipeline>::of(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        // Copied into a QString because the GError is freed when this case ends, before the posted
        // lambda runs.
        const QString text = errorText(error);
        post(handle.target, [text](GstAudioPipeline &pipeline) { emit pipeline.event(GstAudioPipeline::Event::Failed, text); });
        break;
    }
    case GST_MESSAGE_EOS:
        post(handle.target, [](GstAudioPipeline &pipeline) { emit pipeline.event(GstAudioPipeline::Event::Ended, QString()); });
        break;
    case GST_MESSAGE_STATE_CHANGED:
        // Each element inside reports its own state changes; only the pipeline's own one means
        // that the whole chain is playing.
        if (GST_IS_PIPELINE(message->src)) {
            GstState now = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &now, nullptr);
            if (now == GST_STATE_PLAYING)
                post(handle.target, [](GstAudioPipeline &pipeline) { emit pipeline.event(GstAudioPipeline::Event::Running, QString()); });
        }
        break;
    default:
        break;
    }
    // Messages are consumed here, so none pile up on a bus that no one reads.
    return GST_BUS_DROP;
}

} // namespace

GstAudioPipeline::GstAudioPipeline(GstElement *pipeline, QObject *parent)
    : QObject(parent)
    , m_pipeline(GST_ELEMENT(gst_object_ref_sink(pipeline)))
{
    setSyncHandler(m_pipeline.get(), &onBusMessage, Handle<GstAudioPipeline>::make(this),
                   &Handle<GstAudioPipeline>::freeNotify);
}

GstAudioPipeline::~GstAudioPipeline()
{
    // Emitted first, while the object is still intact, so that pending waits end with an error.
    emit event(Event::Failed, QStringLiteral("released"));
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    setSyncHandler(m_pipeline.get(), nullptr, nullptr, nullptr);
}

bool GstAudioPipeline::play()
{
    // An asynchronous state change also counts as success here; Running tells when playing is
    // really reached.
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void GstAudioPipeline::sendEndOfStream()
{
    gst_element_send_event(m_pipeline.get(), gst_event_new_eos());
}

QCoro::Task<std::optional<QString>> GstAudioPipeline::waitFor(Event wanted, std::chrono::milliseconds timeout)
{
    // Other events before the wanted one (Running while waiting for Ended) are passed over.
    auto events = qCoroSignalListener(this, &GstAudioPipeline::event, timeout);
    QCORO_FOREACH(const auto &happened, events) {
        const auto &[kind, error] = happened;
        // Checked before the failure case, so waiting for Failed itself would return none.
        if (kind == wanted)
            co_return std::nullopt;
        if (kind == Event::Failed)
            co_return error;
    }
    co_return QStringLiteral("timed out");
}
