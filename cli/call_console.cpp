/*
 * Runs the engine for one-to-one calls during a shell run and turns what it does into event lines.
 * The constructor builds the media platform, then the engine on top of it, and starts reading the
 * ICE servers in the background; ready() lets a command wait for that. A change in the engine goes
 * through onChanged(), which passes state() on as the "call" event and switches the ticker behind
 * printMedia(). If the platform cannot be built, the engine stays null and the reason is kept.
 */
#include "call_console.h"

#include "cli_session.h"
#include "output.h"
#include "wait_until.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/wake_lock.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"
#include "services/calls/ice_server_settings.h"
#include "services/calls/webrtc_service.h"

namespace {

using Json = nlohmann::ordered_json;

// A headless client has no display to keep awake.
class NoWakeLock final : public WakeLock
{
public:
    void enable() override { m_enabled = true; }
    void disable() override { m_enabled = false; }
    bool isEnabled() const override { return m_enabled; }

private:
    bool m_enabled = false;
};

// An absent value becomes JSON null, so its key stays in the event line.
Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json();
}

} // namespace

CallConsole::CallConsole(CliSession &session, Output &out)
    : QObject(&session)
    , m_session(session)
    , m_out(out)
    , m_callKit(m_screen, m_timers)
    , m_wakeLock(std::make_unique<NoWakeLock>())
{
    // of() finds the console by this name among the session's direct children, so both strings
    // must stay the same.
    setObjectName(QStringLiteral("calls"));
    m_mediaTicker.setInterval(kMediaIntervalMs);
    connect(&m_mediaTicker, &QTimer::timeout, this, &CallConsole::printMedia);
    try {
        m_platform = std::make_unique<GstWebRtcPlatform>(
            GstWebRtcPlatform::optionsFrom(session.services().prefs(), true));
    } catch (const std::exception &e) {
        // From here on m_engine stays null, which state() and shutdown() test for.
        m_unavailable = errorText(e);
        logLine(QStringLiteral("[WebRTC] Calls unavailable: ") + m_unavailable);
        return;
    }
    m_engine = std::make_unique<WebRTCService>(*m_platform, m_callKit, *m_wakeLock, m_timers);
    connect(m_engine.get(), &WebRTCService::changed, this, &CallConsole::onChanged);
    runDetached(m_engine->initialize(session.chat()), "Initialize");
    loadIceServers();
}

// QObject deletes remaining children only after the members of this class are gone, hence the
// deletion by hand.
CallConsole::~CallConsole()
{
    // The engines (this one and the conferences' of the children) go before the platform, the
    // system screen and the timers they use.
    qDeleteAll(findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly));
    m_engine.reset();
    m_platform.reset();
}

CallConsole *CallConsole::of(const CliSession &session)
{
    return session.findChild<CallConsole *>(QStringLiteral("calls"), Qt::FindDirectChildrenOnly);
}

QCoro::Task<> CallConsole::loadIceServers()
{
    // The console may be deleted while the settings load, so no member may be touched after the
    // co_await until this pointer is checked.
    QPointer<CallConsole> self(this);
    ClientServices &services = m_session.services();
    const IceServerSettings settings = co_await IceServerSettings::load(services.prefs(), services.secure());
    if (!self)
        co_return;
    if (m_engine)
        m_engine->setPeerConnectionConfiguration(settings.configuration());
    // Set before the signal, because this flag is what ready() tests when the signal wakes it.
    m_iceLoaded = true;
    emit iceServersLoaded();
}

// The outcome of the wait is dropped: after one minute the caller goes on even if the servers are
// still not read.
QCoro::Task<> CallConsole::ready()
{
    const std::function<bool()> loaded = [this] { return m_iceLoaded; };
    co_await waitUntil(this, &CallConsole::iceServersLoaded, loaded, std::chrono::minutes(1));
}

void CallConsole::runDetached(QCoro::Task<> task, const char *what)
{
    // The lambda captures nothing on purpose. Parameters live in the coroutine frame, while
    // captures would die with the temporary lambda as soon as the task first suspends.
    [](QCoro::Task<> t, QString label, QPointer<CallConsole> self) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            const QString error = errorText(e);
            logLine(QStringLiteral("[WebRTC] %1 error: %2").arg(label, error));
            // The log line needs no console, but the event does, since m_out is reached through
            // it.
            if (!self)
                co_return;
            Json event;
            event["event"] = "call-error";
            event["step"] = label.toStdString();
            event["error"] = error.toStdString();
            self->m_out.event(event);
        }
    }(std::move(task), QString::fromLatin1(what), QPointer<CallConsole>(this));
}

Json CallConsole::state() const
{
    Json state = Json::object();
    if (!m_engine)
        return state;
    const WebRTCService &e = *m_engine;
    const CallState callState = e.callState();
    std::optional<QString> remote = e.remoteUserId();
    bool caller = e.isCaller();
    // An ended call may no longer have a remote user in the engine; the values onChanged() saved
    // during the call then fill in.
    if (!remote && callState == CallState::Ended) {
        remote = m_lastRemote;
        caller = m_lastCaller;
    }
    state["state"] = nameOf(callState).toStdString();
    state["remote"] = optionalText(remote);
    state["video"] = e.callType() == CallType::Video;
    state["caller"] = caller;
    state["name"] = optionalText(e.remoteName());
    state["muted"] = e.isMuted();
    state["camera_off"] = e.isCameraOff();
    return state;
}

void CallConsole::onChanged()
{
    if (m_engine->remoteUserId()) {
        m_lastRemote = *m_engine->remoteUserId();
        m_lastCaller = m_engine->isCaller();
    }
    const bool connected = m_engine->callState() == CallState::Connected;
    // start() on a running QTimer begins the interval anew, so without this test changes less than
    // a second apart would keep putting off the media line.
    if (connected && !m_mediaTicker.isActive())
        m_mediaTicker.start();
    else if (!connected)
        m_mediaTicker.stop();

    m_out.stateEvent("call", state(), m_lastEvent);
}

void CallConsole::printMedia()
{
    Json event;
    event["event"] = "call-media";
    event["audio_in"] = m_engine->remoteAudioReceived();
    event["video_in"] = m_engine->remoteVideoReceived();
    m_out.event(event);
}

void CallConsole::shutdown()
{
    if (!m_engine)
        return;
    if (m_engine->remoteUserId())
        m_engine->endCall();
    // Stopped before dispose(), so that no tick reads counters from a disposed engine.
    m_mediaTicker.stop();
    m_engine->dispose();
}
