/*
 * Plays one source at a time by giving each playback its own pipeline object. play() drops the
 * previous pipeline, builds a new one, connects to its events and only then starts it. m_pipeline
 * is also the playing flag, so it is emptied before any closing signal goes out.
 */
#include "platform/webrtc/gst_support.h"

#include "platform/media/gst_voice_player.h"

#include "platform/media/gst_audio_pipeline.h"
#include "platform/webrtc/rtc_types.h"

using namespace gstsupport;

GstVoicePlayer::GstVoicePlayer(bool fakeSink, QObject *parent)
    : AudioPlayer(parent)
    , m_fakeSink(fakeSink)
{
}

GstVoicePlayer::~GstVoicePlayer() = default;

bool GstVoicePlayer::play(const QUrl &source, QString &error)
{
    // reset() empties the pointer before deleting, so the old pipeline's "released" event fails
    // the handler's identity check and no signal is sent.
    m_pipeline.reset();
    try {
        ensureInitialized();
        GstElement *playbin = make("playbin");
        g_object_set(playbin, "uri", source.toEncoded().constData(), nullptr);
        if (m_fakeSink) {
            GstElement *sink = make("fakesink");
            // Without sync the sink would swallow the stream as fast as it is decoded.
            g_object_set(sink, "sync", TRUE, nullptr);
            g_object_set(playbin, "audio-sink", sink, nullptr);
        }
        m_pipeline = std::make_unique<GstAudioPipeline>(playbin);
    } catch (const RtcError &e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
    connect(m_pipeline.get(), &GstAudioPipeline::event, this,
            [this, pipeline = m_pipeline.get()](GstAudioPipeline::Event kind, const QString &text) {
                // Only the current playback counts (a replaced or stopped one says "released").
                if (kind == GstAudioPipeline::Event::Running || m_pipeline.get() != pipeline)
                    return;
                // Torn down after the signal: this runs inside the pipeline's own signal.
                m_pipeline.release()->deleteLater();
                // m_pipeline is empty by now, so a slot may call play() again at once.
                if (kind == GstAudioPipeline::Event::Ended)
                    emit finished();
                else
                    emit failed(text);
            });
    if (!m_pipeline->play()) {
        // The failure is reported through the return value alone; the handler ignores this
        // teardown.
        m_pipeline.reset();
        error = QStringLiteral("cannot play ") + source.toDisplayString();
        return false;
    }
    return true;
}

void GstVoicePlayer::stop()
{
    if (!m_pipeline)
        return;
    m_pipeline.reset();
    emit stopped();
}
