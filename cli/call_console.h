#pragma once

#include "core/clock.h"
#include "platform/system_call_screen.h"
#include "services/calls/callkit_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class CliSession;
class GstWebRtcPlatform;
class Output;
class WakeLock;
class WebRTCService;

// The one-to-one calls of a shell run: the call engine over the session's chat service, with
// the profile's media devices ("media/fakeDevices", test sources unless set to false) and ICE
// servers, and the event lines it causes:
//   {"event":"call","state":…,"remote":…,"video":…,"caller":…,"name":…,"muted":…,"camera_off":…}
// whenever one of those values changes ("remote" and "caller" of an ended call are those of the
// call that just ended), and once a second while connected
//   {"event":"call-media","audio_in":n,"video_in":n}
// with the decoded audio buffers and video frames received from the other party so far.
// Lives as a child of the session; one-shot runs have none.
class CallConsole : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    static constexpr int kMediaIntervalMs = 1000;

    CallConsole(CliSession &session, Output &out);
    ~CallConsole() override;

    // The console of a session, or null (not a shell run).
    static CallConsole *of(const CliSession &session);

    // The engine, or null when the media framework could not be set up (unavailableReason()).
    WebRTCService *engine() const { return m_engine.get(); }
    // The media framework of the run (shared with its conferences), or null like engine().
    GstWebRtcPlatform *platform() const { return m_platform.get(); }
    QString unavailableReason() const { return m_unavailable; }

    // Waits until the ICE servers of the profile are read (once).
    QCoro::Task<> ready();
    // Runs an engine operation without waiting for it; what it throws becomes a "call-error"
    // event and a log line.
    void runDetached(QCoro::Task<> task, const char *what);
    // The state as the "call" event shows it (without the "event" key).
    Json state() const;
    // Ends a call still held (the other party is told) and releases the media.
    void shutdown();

signals:
    void iceServersLoaded();

private:
    QCoro::Task<> loadIceServers();
    void onChanged();
    void printMedia();

    CliSession &m_session;
    Output &m_out;
    QtTimerSource m_timers;
    DesktopCallScreen m_screen;
    CallKitService m_callKit;
    std::unique_ptr<WakeLock> m_wakeLock;
    std::unique_ptr<GstWebRtcPlatform> m_platform;
    std::unique_ptr<WebRTCService> m_engine;
    QString m_unavailable;
    bool m_iceLoaded = false;
    QTimer m_mediaTicker;
    Json m_lastEvent;
    // The other party and side of the call held last, for the event of its end.
    QString m_lastRemote;
    bool m_lastCaller = false;
};
