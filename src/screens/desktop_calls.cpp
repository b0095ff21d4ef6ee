#include "screens/desktop_calls.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/wake_lock.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "screens/call_hub.h"
#include "services/auth_service.h"
#include "services/calls/ice_server_settings.h"
#include "services/calls/webrtc_service.h"
#include "services/client_services.h"

#include <QPointer>

#include <gst/gst.h>

namespace {

// The devices the system lists (the test sources always count as present).
class GstCallDevices final : public CallDevices
{
public:
    explicit GstCallDevices(bool fake)
        : m_fake(fake)
    {
    }
    bool hasMicrophone() const override { return m_fake || hasDevice("Audio/Source"); }
    bool hasCamera() const override { return m_fake || hasDevice("Video/Source"); }

private:
    static bool hasDevice(const char *klass)
    {
        g_autoptr(GstDeviceMonitor) monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, klass, nullptr);
        g_autolist(GstDevice) devices = gst_device_monitor_get_devices(monitor);
        return devices != nullptr;
    }

    bool m_fake;
};

} // namespace

DesktopCalls::DesktopCalls(ClientServices &services, QObject *parent)
    : QObject(parent)
    , m_callKit(m_screen, m_timers)
    , m_wakeLock(std::make_unique<ScreenSaverWakeLock>())
{
    try {
        const auto options = GstWebRtcPlatform::optionsFrom(services.prefs(), false);
        m_fakeDevices = options.fakeDevices;
        m_platform = std::make_unique<GstWebRtcPlatform>(options);
        m_devices = std::make_unique<GstCallDevices>(options.fakeDevices);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WebRTC] Calls unavailable: ") + errorText(e));
        return;
    }
    m_engine = std::make_unique<WebRTCService>(*m_platform, m_callKit, *m_wakeLock, m_timers);
    m_hub = std::make_unique<CallHub>(*m_engine, &services.chat(), *m_devices, m_timers,
                                      services.auth().constants().fileBaseUrl());
    loadIceServers(services);
}

DesktopCalls::~DesktopCalls()
{
    // The screens' hub and the engine go before the platform and the parts the engine uses.
    m_hub.reset();
    if (m_engine) {
        if (m_engine->remoteUserId())
            m_engine->endCall();
        m_engine->dispose();
    }
    m_engine.reset();
    m_platform.reset();
}

QCoro::Task<> DesktopCalls::loadIceServers(ClientServices &services)
{
    QPointer<DesktopCalls> self(this);
    const IceServerSettings settings = co_await IceServerSettings::load(services.prefs(), services.secure());
    if (self && m_engine)
        m_engine->setPeerConnectionConfiguration(settings.configuration());
}
