#pragma once

#include "core/clock.h"
#include "platform/ring_tone.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

class CallConsole;
class CliSession;
class ConferenceService;
class Output;

// The group conferences of a shell run: the conference engine over the session's chat
// service, on the media devices and ICE servers of the run's calls (CallConsole), and the event
// lines it causes:
//   {"event":"conference","state":…,"group":…,"mode":…,"participants":[ids…],
//    "connection_lost":…,"muted":…,"camera_off":…} whenever one of those values changes,
//   {"event":"conf-invite","group":…,"group_name":…,"inviter":…,"mode":…} for an invitation,
// and once a second (OSKEL_CONF_MEDIA_MS overrides the interval) while the conference is active,
// for each participant,
//   {"event":"conf-media","from":id,"audio_in":n,"video_in":n}
// with the decoded audio buffers and video frames received from that member so far. A child of
// the run's CallConsole; nothing rings (a headless client has no one to ring for).
class ConferenceConsole : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    static constexpr int kMediaIntervalMs = 1000;

    ConferenceConsole(CliSession &session, Output &out, CallConsole &calls);
    ~ConferenceConsole() override;

    // The console of a session, or null (not a shell run).
    static ConferenceConsole *of(const CliSession &session);

    // The engine, or null when the media framework could not be set up (the calls' reason).
    ConferenceService *engine() const { return m_engine.get(); }
    // Why there is no engine (the calls' media framework could not be set up).
    QString unavailableReason() const;
    CallConsole &calls() const { return m_calls; }
    // Waits until the ICE servers of the profile are read and handed to the engine.
    QCoro::Task<> ready();
    // The state as the "conference" event shows it (without the "event" key).
    Json state() const;
    // Leaves a conference still running (the others are told) and releases the media.
    void shutdown();

private:
    class Silence final : public Ringer
    {
    public:
        void start() override {}
        void stop() override {}
    };

    void onChanged();
    void printMedia();

    Output &m_out;
    CallConsole &m_calls;
    Silence m_ring;
    QtTimerSource m_timers;
    std::unique_ptr<ConferenceService> m_engine;
    QTimer m_mediaTicker;
    Json m_lastEvent;
    Json m_lastInvite;
};
