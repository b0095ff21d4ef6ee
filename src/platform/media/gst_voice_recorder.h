#pragma once

#include "platform/media/audio_recorder.h"

#include <memory>

class GstAudioPipeline;

// The voice recorder on GStreamer: the default audio source (or, with fakeSource, a test tone)
// → 44,100 Hz mono → AAC-LC at 128,000 bit/s → MPEG-4 audio file. No gain control, echo
// cancellation or noise suppression is put in the way.
class GstVoiceRecorder final : public AudioRecorder
{
public:
    explicit GstVoiceRecorder(bool fakeSource);
    ~GstVoiceRecorder() override;

    // Probes the desktop's audio sources (PulseAudio's, ALSA's) until one was found once.
    bool hasAudioSource() override;
    QCoro::Task<bool> start(QString path) override;
    QCoro::Task<std::optional<QString>> stop() override;

    // The AAC encoder used: "voaacenc", else "avenc_aac" (both write AAC-LC); empty when
    // neither exists.
    static const char *encoderName();

private:
    bool m_fakeSource;
    bool m_sourceSeen = false; // a source found once is not probed for again (the probe is slow)
    std::unique_ptr<GstAudioPipeline> m_pipeline;
    QString m_path;
};
