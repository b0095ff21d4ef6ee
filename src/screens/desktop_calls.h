#pragma once

#include "core/clock.h"
#include "platform/system_call_screen.h"
#include "services/calls/callkit_service.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

class CallDevices;
class CallHub;
class ClientServices;
class ConferenceHub;
class ConferenceService;
class GstWebRtcPlatform;
class RingTone;
class WakeLock;
class WebRTCService;

// The desktop client's calls and group conferences: the call engine and the conference engine
// on one GStreamer layer (real devices unless the profile sets "media/fakeDevices"), the
// profile's ICE servers for both, the system call integration, the screen-saver wake lock, the
// invitation ring, and the hubs the screens use. The home screen initialises the engines after
// its first frame.
class DesktopCalls : public QObject
{
    Q_OBJECT

public:
    explicit DesktopCalls(ClientServices &services, QObject *parent = nullptr);
    ~DesktopCalls() override;

    // Null when the media framework could not be set up (calls are unavailable then).
    CallHub *hub() const { return m_hub.get(); }
    WebRTCService *engine() const { return m_engine.get(); }
    // Null as the call hub is.
    ConferenceHub *conferenceHub() const { return m_conferenceHub.get(); }
    ConferenceService *conferences() const { return m_conferences.get(); }
    // The profile's "media/fakeDevices": test sources, and sounds into a sink that plays nothing.
    bool fakeDevices() const { return m_fakeDevices; }

private:
    QCoro::Task<> loadIceServers(ClientServices &services);

    QtTimerSource m_timers;
    DesktopCallScreen m_screen;
    CallKitService m_callKit;
    std::unique_ptr<WakeLock> m_wakeLock;
    std::unique_ptr<GstWebRtcPlatform> m_platform;
    std::unique_ptr<CallDevices> m_devices;
    std::unique_ptr<WebRTCService> m_engine;
    std::unique_ptr<CallHub> m_hub;
    std::unique_ptr<RingTone> m_inviteRing;
    std::unique_ptr<ConferenceService> m_conferences;
    std::unique_ptr<ConferenceHub> m_conferenceHub;
    bool m_fakeDevices = false;
};
