#pragma once

#include <QString>

#include <functional>
#include <memory>

class TimerSource;
class Timer;

// The entry points of the background service that phone platforms run. The desktop build never
// configures one: BackgroundServiceHost::desktop() reports the platform as unsupported, and the
// home screen's request to start it has no effect here.
class BackgroundService
{
public:
    virtual ~BackgroundService() = default;

    // Android only: foreground and background modes.
    virtual bool supportsForegroundModes() const = 0;
    virtual void setAsForeground() = 0;
    virtual void setAsBackground() = 0;
    virtual void stopSelf() = 0;
    // Runs handler for every request of that name ("setAsForeground", "setAsBackground",
    // "stopService").
    virtual void on(const QString &request, std::function<void()> handler) = 0;
};

namespace NativeInit {

// Background service start: answers the mode requests and "stopService", and logs
// "Heartbeat..." every 30 seconds until the service stops. Returns the heartbeat timer, which
// the service keeps for as long as it runs.
std::shared_ptr<Timer> onStart(BackgroundService &service, TimerSource &timers);

// The iOS background wake-up: nothing to prepare here; reports success.
bool onIosBackground(BackgroundService &service);

constexpr int kHeartbeatMs = 30'000;

// Whether this platform offers a background service at all (never on the desktop).
bool backgroundServiceSupported();

} // namespace NativeInit
