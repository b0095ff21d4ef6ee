/*
 * Records to an MPEG-4 file through a GStreamer chain that is built anew for each recording.
 * start() builds the chain and waits until it runs; stop() sends an end of stream, waits for it to
 * reach the file sink and then releases the pipeline. A held pipeline marks a recording in
 * progress. Both coroutines compare it again after their wait, because it may have been released
 * meanwhile.
 */
#include "platform/webrtc/gst_support.h"

#include "platform/media/gst_voice_recorder.h"

#include "core/logging.h"
#include "platform/media/gst_audio_pipeline.h"
#include "platform/webrtc/rtc_types.h"

#include <QPointer>

using namespace gstsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kBitrate = 128'000;
constexpr auto kStartTimeout = 5s;
constexpr auto kFinishTimeout = 5s;

bool factoryExists(const char *name)
{
    g_autoptr(GstElementFactory) factory = gst_element_factory_find(name);
    return factory != nullptr;
}

// The chain up to the file; the source first, the file sink last.
GstElement *buildPipeline(bool fakeSource, const QString &path)
{
    GstElement *pipeline = gst_pipeline_new("oskel-voice-recorder");
    GstElement *source = fakeSource ? make("audiotestsrc") : make("pulsesrc");
    if (fakeSource)
        g_object_set(source, "is-live", TRUE, "wave", 0 /* sine */, "volume", 0.3, nullptr);
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *filter = make("capsfilter");
    // Forces the resampler and converter to deliver this format whatever the source offers.
    g_autoptr(GstCaps) mono = gstsupport::caps(QStringLiteral("audio/x-raw,rate=44100,channels=1"));
    g_object_set(filter, "caps", mono, nullptr);
    GstElement *encoder = make(GstVoiceRecorder::encoderName());
    g_object_set(encoder, "bitrate", kBitrate, nullptr);
    GstElement *mux = make("mp4mux");
    GstElement *sink = make("filesink");
    // Written as it comes (no 64 KB buffer): at 128 kbit/s a buffered file would stay empty for
    // its first four seconds.
    g_object_set(sink, "location", path.toUtf8().constData(), "buffer-mode", 2 /* unbuffered */, nullptr);
    // The bin takes over the elements' floating references, so from here on releasing the pipeline
    // releases them too.
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, filter, encoder, mux, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, filter, encoder, mux, sink, nullptr)) {
        // The new pipeline's reference is still floating; sinking it first makes the unref a
        // proper release of the pipeline and its elements.
        gst_object_unref(gst_object_ref_sink(pipeline));
        throw RtcError(QStringLiteral("the voice recorder's elements do not link"));
    }
    return pipeline;
}

} // namespace

GstVoiceRecorder::GstVoiceRecorder(bool fakeSource)
    : m_fakeSource(fakeSource)
{
}

GstVoiceRecorder::~GstVoiceRecorder()
{
    m_pipeline.reset();
}

const char *GstVoiceRecorder::encoderName()
{
    ensureInitialized();
    // The order is the preference: the second name is tried only when the first has no factory.
    for (const char *name : {"voaacenc", "avenc_aac"})
        if (factoryExists(name))
            return name;
    return "";
}

bool GstVoiceRecorder::hasAudioSource()
{
    try {
        ensureInitialized();
    } catch (const RtcError &e) {
        logLine(QStringLiteral("[Audio] ") + QString::fromUtf8(e.what()));
        return false;
    }
    // Only a positive probe is remembered, so a microphone plugged in later is still found on the
    // next call.
    if (m_fakeSource || m_sourceSeen)
        return true;
    g_autoptr(GstDeviceMonitor) monitor = gst_device_monitor_new();
    // Null caps accept sources of any format.
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    m_sourceSeen = devices != nullptr;
    // Both the list and the device references in it belong to the caller.
    g_list_free_full(devices, gst_object_unref);
    return m_sourceSeen;
}

QCoro::Task<bool> GstVoiceRecorder::start(QString path)
{
    // A second start() is refused and leaves the running recording and its path untouched.
    if (m_pipeline)
        co_return false;
    try {
        ensureInitialized();
        // If building throws, the assignment never happens and m_pipeline stays empty, so a later
        // start() is possible.
        m_pipeline = std::make_unique<GstAudioPipeline>(buildPipeline(m_fakeSource, path));
    } catch (const RtcError &e) {
        logLine(QStringLiteral("[Audio] Recorder: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    m_path = path;
    // Kept across the wait to recognise this recording; afterwards it is only compared, not
    // dereferenced.
    GstAudioPipeline *pipeline = m_pipeline.get();
    std::optional<QString> error = pipeline->play() ? co_await pipeline->waitFor(GstAudioPipeline::Event::Running, kStartTimeout)
                                                    : QStringLiteral("the pipeline does not start");
    if (error) {
        logLine(QStringLiteral("[Audio] Recorder: ") + *error);
        if (m_pipeline.get() == pipeline)
            m_pipeline.reset();
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> GstVoiceRecorder::stop()
{
    if (!m_pipeline)
        co_return std::nullopt;
    GstAudioPipeline *pipeline = m_pipeline.get();
    // mp4mux writes the index that makes the file playable when the stream ends, so tearing the
    // pipeline down without this would leave an unfinished file.
    pipeline->sendEndOfStream();
    const std::optional<QString> error = co_await pipeline->waitFor(GstAudioPipeline::Event::Ended, kFinishTimeout);
    if (m_pipeline.get() == pipeline)
        m_pipeline.reset(); // gone already when the recorder was released meanwhile
    // On an error or timeout no path is returned, though a partial file may remain on disk.
    if (error) {
        logLine(QStringLiteral("[Audio] Recorder: ") + *error);
        co_return std::nullopt;
    }
    co_return m_path;
}
