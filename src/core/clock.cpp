/*
 * Backs Clock and Timer with Qt's own time sources: the system time for timestamps, and a
 * QElapsedTimer started with the clock for intervals. A QTimer's timeout reaches the callback
 * through fire().
 */
#include "core/clock.h"

#include <QTimer>

#include <algorithm>
#include <climits>

void Timer::fire()
{
    // A copy, so that a callback that deletes this timer does not destroy itself while running.
    const std::function<void()> callback = m_callback;
    if (callback)
        callback();
}

SystemClock::SystemClock()
{
    m_elapsed.start();
}

qint64 SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::elapsedMs() const
{
    return m_elapsed.elapsed();
}

namespace {

class QtTimer final : public Timer
{
public:
    QtTimer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { fire(); });
    }

    void start(qint64 intervalMs, Mode mode) override
    {
        m_timer.setSingleShot(mode == Mode::SingleShot);
        // QTimer takes an int: a negative interval becomes 0, and one beyond INT_MAX ms (about
        // 24.8 days) is cut to it.
        m_timer.start(int(std::clamp<qint64>(intervalMs, 0, INT_MAX)));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<Timer> QtTimerSource::create()
{
    return std::make_unique<QtTimer>();
}
