#pragma once

#include "platform/media/audio_player.h"

#include <memory>

class GstAudioPipeline;

// The voice player on GStreamer: one playbin per playback, to the desktop's audio output or,
// with fakeSink, to a clocked sink that plays in real time without sound.
class GstVoicePlayer final : public AudioPlayer
{
    Q_OBJECT

public:
    explicit GstVoicePlayer(bool fakeSink, QObject *parent = nullptr);
    ~GstVoicePlayer() override;

    bool play(const QUrl &source, QString &error) override;
    void stop() override;
    bool isPlaying() const override { return m_pipeline != nullptr; }

private:
    bool m_fakeSink;
    std::unique_ptr<GstAudioPipeline> m_pipeline;
};
