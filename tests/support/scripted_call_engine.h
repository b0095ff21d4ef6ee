#pragma once
// The call engine over the scripted WebRTC layer, fake signalling, a fake system call screen
// and wake lock, on a manual clock: what the engine's tests and the call screens' tests drive.

#include "fake_call_parts.h"
#include "fake_webrtc.h"

#include "core/manual_clock.h"
#include "services/calls/callkit_service.h"
#include "services/calls/webrtc_service.h"

struct ScriptedCallEngine
{
    FakePlatform platform;
    ManualClock clock;
    FakeCallScreen screen;
    CallKitService callKit{screen, clock};
    FakeWakeLock wake;
    FakeSignaling signaling{platform.log};
    WebRTCService engine{platform, callKit, wake, clock};
};
