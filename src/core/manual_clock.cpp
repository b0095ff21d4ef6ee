/*
 * Simulates time with a clock whose count changes only in advance(), and timers that register
 * themselves in state shared with it. advance() repeatedly takes the earliest due timer and moves
 * the count to its due time before expiring it. The clock owns the state; timers hold it weakly
 * and leave its list when destroyed.
 */
#include "core/manual_clock.h"

#include <algorithm>
#include <vector>

namespace {
class ManualTimer;
}

struct ManualClock::State
{
    qint64 startMs = 0;
    qint64 elapsed = 0;
    // Given out at each start and re-arm; breaks ties between equal due times.
    quint64 nextOrder = 0;
    std::vector<ManualTimer *> timers;
};

namespace {

class ManualTimer final : public Timer
{
public:
    explicit ManualTimer(const std::shared_ptr<ManualClock::State> &state)
        : m_state(state)
    {
        state->timers.push_back(this);
    }

    ~ManualTimer() override
    {
        if (const auto state = m_state.lock())
            std::erase(state->timers, this);
    }

    void start(qint64 intervalMs, Mode mode) override
    {
        const auto state = m_state.lock();
        if (!state)
            return;
        m_interval = std::max<qint64>(intervalMs, 0);
        if (mode == Mode::Periodic)
            m_interval = std::max<qint64>(m_interval, 1); // a 0 ms period would never let time pass
        m_periodic = mode == Mode::Periodic;
        // Counted from the clock's present count: at 40, an interval of 10 falls due at 50.
        m_due = state->elapsed + m_interval;
        m_order = state->nextOrder++;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    bool dueBefore(const ManualTimer &other) const
    {
        return m_due != other.m_due ? m_due < other.m_due : m_order < other.m_order;
    }
    qint64 due() const { return m_due; }

    // Called by the clock when time reaches the due time.
    void expire(ManualClock::State &state)
    {
        // The timer's own state is settled before fire(), since the callback may stop, restart or
        // delete it. The next due time counts from the last one: a period of 10 under advance(25)
        // from 0 fires at 10 and 20.
        if (m_periodic) {
            m_due += m_interval;
            m_order = state.nextOrder++;
        } else {
            m_active = false;
        }
        fire();
    }

private:
    std::weak_ptr<ManualClock::State> m_state;
    qint64 m_interval = 0;
    qint64 m_due = 0;
    quint64 m_order = 0;
    bool m_periodic = false;
    bool m_active = false;
};

ManualTimer *nextDue(const ManualClock::State &state, qint64 until)
{
    ManualTimer *next = nullptr;
    for (ManualTimer *timer : state.timers) {
        if (timer->isActive() && timer->due() <= until && (!next || timer->dueBefore(*next)))
            next = timer;
    }
    return next;
}

} // namespace

ManualClock::ManualClock(qint64 startMs)
    : d(std::make_shared<State>())
{
    d->startMs = startMs;
}

ManualClock::~ManualClock() = default;

qint64 ManualClock::nowMs() const
{
    return d->startMs + d->elapsed;
}

qint64 ManualClock::elapsedMs() const
{
    return d->elapsed;
}

std::unique_ptr<Timer> ManualClock::create()
{
    return std::make_unique<ManualTimer>(d);
}

void ManualClock::advance(qint64 ms)
{
    const qint64 until = d->elapsed + std::max<qint64>(ms, 0);
    // Searched afresh after each expiry, because a callback may add, stop or delete timers.
    while (ManualTimer *timer = nextDue(*d, until)) {
        d->elapsed = std::max(d->elapsed, timer->due());
        timer->expire(*d);
    }
    d->elapsed = until;
}

int ManualClock::activeTimers() const
{
    return int(std::count_if(d->timers.begin(), d->timers.end(),
                             [](const ManualTimer *t) { return t->isActive(); }));
}
