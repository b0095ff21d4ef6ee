/*
 * Reads the fake-device choice once from the preferences and captures it by value in two
 * factories, so neither needs prefs to outlive the call.
 */
#include "platform/media/voice_devices.h"

#include "platform/media/gst_voice_player.h"
#include "platform/media/gst_voice_recorder.h"
#include "platform/webrtc/gst_webrtc_platform.h"

VoiceDevices VoiceDevices::gstreamer(const PreferencesStore &prefs)
{
    const bool fake = GstWebRtcPlatform::optionsFrom(prefs, false).fakeDevices;
    return VoiceDevices{
        [fake] { return std::make_unique<GstVoiceRecorder>(fake); },
        [fake] { return std::make_unique<GstVoicePlayer>(fake); },
    };
}
