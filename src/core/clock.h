#pragma once

#include <QDateTime>
#include <QElapsedTimer>

#include <functional>
#include <memory>

// Where time comes from. Services take a Clock and a TimerSource by reference so that their
// timing rules (heartbeats, back-off, typing resets) run under a ManualClock in tests.
class Clock
{
public:
    virtual ~Clock() = default;

    // Wall time in milliseconds since the Unix epoch (for timestamps).
    virtual qint64 nowMs() const = 0;
    // A monotonic count of milliseconds (for measuring intervals; never goes back when the
    // wall clock is set).
    virtual qint64 elapsedMs() const = 0;

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
};

// A single-shot or periodic timer on the GUI thread. The callback may stop, restart or delete
// the timer that calls it.
class Timer
{
public:
    enum class Mode { SingleShot, Periodic };

    virtual ~Timer() = default;

    // Starts the timer, or restarts it with the new interval when it is running.
    virtual void start(qint64 intervalMs, Mode mode = Mode::SingleShot) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void fire();

private:
    std::function<void()> m_callback;
};

class TimerSource
{
public:
    virtual ~TimerSource() = default;
    virtual std::unique_ptr<Timer> create() = 0;
};

// The real clock.
class SystemClock final : public Clock
{
public:
    SystemClock();
    qint64 nowMs() const override;
    qint64 elapsedMs() const override;

private:
    QElapsedTimer m_elapsed;
};

// Timers backed by QTimer.
class QtTimerSource final : public TimerSource
{
public:
    std::unique_ptr<Timer> create() override;
};
