#pragma once

#include "core/clock.h"

#include <memory>

// A clock that stands still until told to move, and the timers that follow it (tests, and
// any tool that replays time). advance() moves time forward and fires every timer that falls
// due on the way, in order of its due time (timers due at the same moment in the order they
// were started). Timers started by callbacks during an advance fire in that same advance when
// they fall due before its end; periodic timers re-arm themselves.
//
// Timers may outlive the clock; they then never fire.
class ManualClock final : public Clock, public TimerSource
{
public:
    static constexpr qint64 kDefaultStartMs = 1'700'000'000'000; // 2023-11-14, UTC

    explicit ManualClock(qint64 startMs = kDefaultStartMs);
    ~ManualClock() override;
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    qint64 nowMs() const override;
    qint64 elapsedMs() const override;
    std::unique_ptr<Timer> create() override;

    // Moves time forward by ms (negative values count as 0), firing due timers.
    void advance(qint64 ms);
    // Timers currently running.
    int activeTimers() const;

    struct State;

private:
    std::shared_ptr<State> d;
};
