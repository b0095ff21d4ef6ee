/*
 * Owns the conference engine of a shell run and turns its changed signal into event lines. The
 * media platform, the ICE configuration and the running of detached tasks come from the
 * CallConsole, which is also the QObject parent. Each change goes through onChanged, which
 * switches the media ticker on or off and reports invitations and state, while the ticker drives
 * printMedia. Callers await ready() before starting or joining a conference.
 */
#include "conference_console.h"

#include "call_console.h"
#include "cli_session.h"
#include "output.h"

#include "platform/webrtc/gst_webrtc_platform.h"
#include "services/calls/conference_service.h"
#include "services/calls/webrtc_service.h"

namespace {

using Json = nlohmann::ordered_json;

// A missing value becomes JSON null, so the key is still present in the event.
Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json();
}

// Sums the counters of all remote tracks of one kind: two audio tracks at 120 and 80 give 200. A
// participant without a remote stream counts as 0.
quint64 received(const ConferenceParticipant &participant, TrackKind kind)
{
    quint64 total = 0;
    if (participant.remoteStream)
        for (const MediaStreamTrackPtr &track : participant.remoteStream->getTracks())
            if (track->kind() == kind)
                total += track->mediaReceived();
    return total;
}

// The "conf-media" cadence: once a second, or OSKEL_CONF_MEDIA_MS milliseconds when that names a
// positive number (a benchmark timing when media arrives wants a finer reading).
int mediaIntervalMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("OSKEL_CONF_MEDIA_MS", &ok);
    // "250" gives 250, while an unset variable, "abc", "0" and "-5" all give 1000.
    return ok && ms > 0 ? ms : ConferenceConsole::kMediaIntervalMs;
}

} // namespace

ConferenceConsole::ConferenceConsole(CliSession &session, Output &out, CallConsole &calls)
    : QObject(&calls)
    , m_out(out)
    , m_calls(calls)
{
    // of() finds the console by this name, so the two strings must stay equal.
    setObjectName(QStringLiteral("conferences"));
    m_mediaTicker.setInterval(mediaIntervalMs());
    connect(&m_mediaTicker, &QTimer::timeout, this, &ConferenceConsole::printMedia);
    // Without a platform the engine stays null, but the console still exists and can give the
    // reason.
    if (!calls.platform())
        return;
    // m_ring and m_timers are declared before m_engine, so they are destroyed after the engine
    // that was given them.
    m_engine = std::make_unique<ConferenceService>(*calls.platform(), m_ring, m_timers);
    m_engine->setAnswerTimeoutMs(ConferenceService::answerTimeoutFrom(session.services().prefs()));
    // Connected before initialize starts, so that changes raised during it are reported too.
    connect(m_engine.get(), &ConferenceService::changed, this, &ConferenceConsole::onChanged);
    calls.runDetached(m_engine->initialize(session.chat()), "Conference initialize");
}

// Defined here because unique_ptr needs the complete ConferenceService type, which the header only
// forward-declares.
ConferenceConsole::~ConferenceConsole() = default;

ConferenceConsole *ConferenceConsole::of(const CliSession &session)
{
    CallConsole *calls = CallConsole::of(session);
    return calls ? calls->findChild<ConferenceConsole *>(QStringLiteral("conferences"), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

QCoro::Task<> ConferenceConsole::ready()
{
    // Guards against destruction during the wait: self is tested before any member is read again.
    // Without a call engine the configuration is left as it was.
    QPointer<ConferenceConsole> self(this);
    co_await m_calls.ready();
    if (self && m_engine && m_calls.engine())
        m_engine->setPeerConnectionConfiguration(m_calls.engine()->peerConnectionConfiguration());
}

Json ConferenceConsole::state() const
{
    Json state = Json::object();
    // Callers get an empty object without an engine, so they must not expect any key to exist.
    if (!m_engine)
        return state;
    const ConferenceService &e = *m_engine;
    Json participants = Json::array();
    for (const QString &id : e.participantIds())
        participants.push_back(id.toStdString());
    state["state"] = nameOf(e.conferenceState()).toStdString();
    state["group"] = optionalText(e.groupId());
    state["mode"] = nameOf(e.mode()).toStdString();
    state["participants"] = participants;
    state["connection_lost"] = e.connectionLost();
    state["muted"] = e.isMuted();
    state["camera_off"] = e.isCameraOff();
    return state;
}

void ConferenceConsole::onChanged()
{
    const bool active = m_engine->conferenceState() == ConferenceState::Active;
    // Started only when idle, because starting a running QTimer restarts its interval, and
    // frequent changes would keep putting off the next tick.
    if (active && !m_mediaTicker.isActive())
        m_mediaTicker.start();
    else if (!active)
        m_mediaTicker.stop();

    Json invite = Json();
    if (m_engine->pendingInviteGroupId()) {
        invite = Json::object();
        invite["event"] = "conf-invite";
        invite["group"] = optionalText(m_engine->pendingInviteGroupId());
        invite["group_name"] = optionalText(m_engine->pendingInviteGroupName());
        invite["inviter"] = optionalText(m_engine->pendingInviterName());
        invite["mode"] = nameOf(m_engine->pendingInviteMode()).toStdString();
    }
    // An unchanged invitation is not printed again. When it goes away, null is stored without
    // printing, so an identical one arriving later is reported anew.
    if (invite != m_lastInvite) {
        m_lastInvite = invite;
        if (!invite.is_null())
            m_out.event(invite);
    }

    m_out.stateEvent("conference", state(), m_lastEvent);
}

// Prints one event per participant, so an active conference with no participants prints nothing.
void ConferenceConsole::printMedia()
{
    for (const QString &id : m_engine->participantIds()) {
        const ConferenceParticipant *participant = m_engine->participant(id);
        Json event;
        event["event"] = "conf-media";
        event["from"] = id.toStdString();
        event["audio_in"] = received(*participant, TrackKind::Audio);
        event["video_in"] = received(*participant, TrackKind::Video);
        m_out.event(event);
    }
}

void ConferenceConsole::shutdown()
{
    if (!m_engine)
        return;
    // Leaving comes before dispose(), while the engine can still carry it out.
    if (m_engine->groupId())
        m_engine->leaveConference();
    m_mediaTicker.stop();
    m_engine->dispose();
}

QString ConferenceConsole::unavailableReason() const
{
    return m_calls.unavailableReason();
}
