#pragma once

#include "core/clock.h"
#include "platform/system_call_screen.h"
#include "platform/wake_lock.h"
#include "services/calls/callkit_service.h"

#include <QObject>

#include <memory>

class ClientServices;
class GstWebRtcPlatform;
class WebRTCService;

// The desktop client's call engine and the parts it runs on: the profile's media devices
// ("media/fakeDevices", real devices unless set) and ICE servers, the screen-saver wake lock,
// no system call screen. engine() is null when the media framework cannot be set up (one log
// line says why).
class DesktopCallEngine : public QObject
{
    Q_OBJECT

public:
    explicit DesktopCallEngine(ClientServices &services, QObject *parent = nullptr);
    ~DesktopCallEngine() override;

    WebRTCService *engine() const { return m_engine.get(); }
    bool fakeDevices() const { return m_fakeDevices; }

private:
    QtTimerSource m_timers;
    DesktopCallScreen m_screen;
    CallKitService m_callKit;
    ScreenSaverWakeLock m_wakeLock;
    std::unique_ptr<GstWebRtcPlatform> m_platform;
    std::unique_ptr<WebRTCService> m_engine;
    bool m_fakeDevices = false;
};
