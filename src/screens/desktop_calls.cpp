/*
 * Builds, connects and tears down the desktop client's call and conference engines. The
 * constructor goes from the media platform to the engines and then to the hubs that refer to them;
 * if the platform fails, it stops early and the engines and hubs stay null. The ICE servers are
 * loaded by a coroutine that may finish after construction. The destructor goes the opposite way
 * and ends running calls before it disposes of the engines.
 */
#include "screens/desktop_calls.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/ring_tone.h"
#include "platform/wake_lock.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "screens/call_hub.h"
#include "screens/conference/conference_hub.h"
#include "services/auth_service.h"
#include "services/calls/conference_service.h"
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
    // Asks a fresh monitor each time, so a device plugged in since the last call is found. GLib
    // represents an empty list as a null pointer, and the g_auto declarations free the monitor and
    // the list on return.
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
        // Stored before the platform is made, so fakeDevices() is right even when that throws.
        m_fakeDevices = options.fakeDevices;
        m_platform = std::make_unique<GstWebRtcPlatform>(options);
        // Made after the platform, so a failure there leaves this null too.
        m_devices = std::make_unique<GstCallDevices>(options.fakeDevices);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WebRTC] Calls unavailable: ") + errorText(e));
        return;
    }
    // The engine is given the platform, call kit, wake lock and timers by reference, so they have
    // to exist first and outlive it.
    m_engine = std::make_unique<WebRTCService>(*m_platform, m_callKit, *m_wakeLock, m_timers);
    const QString fileBaseUrl = services.auth().constants().fileBaseUrl();
    m_hub = std::make_unique<CallHub>(*m_engine, &services.chat(), *m_devices, m_timers, fileBaseUrl);
    m_inviteRing = std::make_unique<RingTone>(RingTone::kResource, m_fakeDevices);
    m_conferences = std::make_unique<ConferenceService>(*m_platform, *m_inviteRing, m_timers);
    m_conferences->setAnswerTimeoutMs(ConferenceService::answerTimeoutFrom(services.prefs()));
    m_conferenceHub = std::make_unique<ConferenceHub>(*m_conferences, &services.chat(), m_timers, fileBaseUrl);
    // Not awaited: the constructor returns while the settings may still be loading. It comes last
    // because the coroutine configures both engines.
    loadIceServers(services);
}

DesktopCalls::~DesktopCalls()
{
    // The screens' hubs and the engines go before the platform and the parts the engines use.
    m_conferenceHub.reset();
    // Null when the setup failed; the resets around it do nothing on a null pointer.
    if (m_conferences) {
        // The others drop this member at once rather than after their ICE gives up.
        const ConferenceState state = m_conferences->conferenceState();
        if (state != ConferenceState::Idle && state != ConferenceState::Ended)
            m_conferences->leaveConference();
        m_conferences->dispose();
    }
    m_conferences.reset();
    m_hub.reset();
    if (m_engine) {
        // A remote user means there is a call to end before the engine is disposed of.
        if (m_engine->remoteUserId())
            m_engine->endCall();
        m_engine->dispose();
    }
    m_engine.reset();
    // The ring, devices, wake lock and timers are released after this body, as members, and so
    // outlast the engines.
    m_platform.reset();
}

QCoro::Task<> DesktopCalls::loadIceServers(ClientServices &services)
{
    QPointer<DesktopCalls> self(this);
    const IceServerSettings settings = co_await IceServerSettings::load(services.prefs(), services.secure());
    // The object may have gone during the wait. Testing m_engine covers m_conferences as well,
    // since the constructor makes both or neither.
    if (!self || !m_engine)
        co_return;
    m_engine->setPeerConnectionConfiguration(settings.configuration());
    m_conferences->setPeerConnectionConfiguration(settings.configuration());
}
