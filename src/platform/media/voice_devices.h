#pragma once

#include "platform/media/audio_player.h"
#include "platform/media/audio_recorder.h"

#include <functional>
#include <memory>

class PreferencesStore;

// Makes the recorder and the player of a conversation screen.
struct VoiceDevices
{
    std::function<std::unique_ptr<AudioRecorder>()> makeRecorder;
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer;

    // The GStreamer devices of a profile: the microphone and the speakers, or with
    // "media/fakeDevices" a test tone and a silent clocked sink.
    static VoiceDevices gstreamer(const PreferencesStore &prefs);
};
