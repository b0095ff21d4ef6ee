/*
 * Sets up calls in dependency order: platform first, then the engine that refers to it. If the
 * platform throws, the constructor logs and returns, leaving both pointers null, so callers must
 * test engine().
 */
#include "widgets/desktop_call_engine.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "services/calls/ice_server_settings.h"
#include "services/calls/webrtc_service.h"
#include "services/client_services.h"

#include <QPointer>

DesktopCallEngine::DesktopCallEngine(ClientServices &services, QObject *parent)
    : QObject(parent)
    , m_callKit(m_screen, m_timers)
{
    try {
        const GstPipelineHost::Options options = GstWebRtcPlatform::optionsFrom(services.prefs(), false);
        // Stored before the platform is built, so fakeDevices() reports the configured choice even
        // if that construction throws.
        m_fakeDevices = options.fakeDevices;
        m_platform = std::make_unique<GstWebRtcPlatform>(options);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[WebRTC] Calls unavailable: ") + errorText(e));
        return;
    }
    m_engine = std::make_unique<WebRTCService>(*m_platform, m_callKit, m_wakeLock, m_timers);
    // The pointer is a parameter, not a capture, because the coroutine outlives the temporary
    // lambda. If the object is destroyed during the load, self becomes null and the result is
    // dropped.
    [](QPointer<DesktopCallEngine> self, ClientServices &services) -> QCoro::Task<> {
        const IceServerSettings settings = co_await IceServerSettings::load(services.prefs(), services.secure());
        if (self && self->m_engine)
            self->m_engine->setPeerConnectionConfiguration(settings.configuration());
    }(QPointer<DesktopCallEngine>(this), services);
}

DesktopCallEngine::~DesktopCallEngine()
{
    // The engine goes before the platform, the system screen and the timers it uses.
    if (m_engine)
        m_engine->dispose();
    m_engine.reset();
    m_platform.reset();
}
