/*
 * Wires a background service's named requests to its mode and stop calls and starts the periodic
 * heartbeat on the timer it returns.
 */
#include "platform/native_init.h"

#include "core/clock.h"
#include "core/logging.h"

namespace NativeInit {

std::shared_ptr<Timer> onStart(BackgroundService &service, TimerSource &timers)
{
    std::shared_ptr<Timer> heartbeat = timers.create();
    if (service.supportsForegroundModes()) {
        service.on(QStringLiteral("setAsForeground"), [&service] { service.setAsForeground(); });
        service.on(QStringLiteral("setAsBackground"), [&service] { service.setAsBackground(); });
    }
    // The handler is stored by the service, so it holds the timer weakly: a strong reference would
    // keep the heartbeat alive after its owner dropped it.
    std::weak_ptr<Timer> weak = heartbeat;
    service.on(QStringLiteral("stopService"), [&service, weak] {
        if (auto timer = weak.lock())
            timer->stop();
        service.stopSelf();
    });
    heartbeat->setCallback([] { logLine(QStringLiteral("Heartbeat...")); });
    heartbeat->start(kHeartbeatMs, Timer::Mode::Periodic);
    return heartbeat;
}

bool onIosBackground(BackgroundService &)
{
    return true;
}

bool backgroundServiceSupported()
{
    return false;
}

} // namespace NativeInit
