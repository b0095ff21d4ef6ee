#include "timer_queue.h"

#include <QCoreApplication>
#include <QVarLengthArray>

#include <climits>
#include <ctime>

namespace {

constexpr qint64 kMs = 1'000'000;
constexpr qint64 kSecond = 1000 * kMs;

// What a coarse timer is treated as: short ones stay precise, long ones become very coarse.
Qt::TimerType effectiveType(Qt::TimerType type, qint64 intervalMs)
{
    if (type != Qt::CoarseTimer)
        return type;
    if (intervalMs <= 20)
        return Qt::PreciseTimer;
    if (intervalMs >= 20'000)
        return Qt::VeryCoarseTimer;
    return Qt::CoarseTimer;
}

qint64 nearestMultiple(qint64 value, qint64 step)
{
    return (value + step / 2) / step * step;
}

} // namespace

namespace EventClock {
qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * kSecond + ts.tv_nsec;
}
} // namespace EventClock

// A coarse deadline moves to the roundest time within 5 % of the interval, so that timers of
// similar intervals wake the thread once; a very coarse one to the nearest whole second.
qint64 TimerQueue::roundedDeadline(const Timer &timer)
{
    if (timer.type == Qt::VeryCoarseTimer)
        return nearestMultiple(timer.idealNs, kSecond);
    if (timer.type != Qt::CoarseTimer)
        return timer.idealNs;
    const qint64 slack = timer.intervalMs * kMs / 20;
    static constexpr qint64 stepsMs[] = {1000, 500, 250, 200, 100, 50, 25, 10, 5, 2};
    for (qint64 stepMs : stepsMs) {
        const qint64 candidate = nearestMultiple(timer.idealNs, stepMs * kMs);
        if (qAbs(candidate - timer.idealNs) <= slack)
            return candidate;
    }
    return timer.idealNs;
}

void TimerQueue::add(int id, qint64 intervalMs, Qt::TimerType type, QObject *object)
{
    remove(id); // an id is never registered twice; be safe if it is
    Timer timer;
    timer.object = object;
    timer.intervalMs = qMax<qint64>(0, intervalMs);
    timer.type = effectiveType(type, timer.intervalMs);
    timer.periodNs = timer.type == Qt::VeryCoarseTimer ? nearestMultiple(timer.intervalMs, 1000) * kMs
                                                       : timer.intervalMs * kMs;
    timer.idealNs = EventClock::nowNs() + timer.periodNs;
    timer.deadlineNs = roundedDeadline(timer);
    timer.serial = nextSerial_++;
    order_.insert(Key{timer.deadlineNs, timer.serial, id});
    byObject_.insert(object, id);
    timers_.insert(id, timer);
}

bool TimerQueue::remove(int id)
{
    const auto it = timers_.constFind(id);
    if (it == timers_.cend())
        return false;
    order_.erase(Key{it->deadlineNs, it->serial, id});
    byObject_.remove(it->object, id);
    timers_.erase(it);
    return true;
}

bool TimerQueue::removeAll(QObject *object)
{
    const QList<int> ids = byObject_.values(object);
    for (int id : ids)
        remove(id);
    return !ids.isEmpty();
}

QList<TimerQueue::TimerInfo> TimerQueue::timersOf(QObject *object) const
{
    QList<TimerInfo> list;
    for (auto it = byObject_.constFind(object); it != byObject_.cend() && it.key() == object; ++it) {
        const Timer &timer = timers_[it.value()];
        list.append(TimerInfo(it.value(), int(timer.intervalMs), timer.type));
    }
    return list;
}

int TimerQueue::remainingMs(int id) const
{
    const auto it = timers_.constFind(id);
    if (it == timers_.cend())
        return -1;
    const qint64 left = it->deadlineNs - EventClock::nowNs();
    return left <= 0 ? 0 : int(qMin<qint64>(INT_MAX, left / kMs));
}

int TimerQueue::waitMs() const
{
    if (order_.empty())
        return -1;
    const qint64 left = order_.begin()->deadlineNs - EventClock::nowNs();
    return left <= 0 ? 0 : int(qMin<qint64>(INT_MAX, (left + kMs - 1) / kMs));
}

int TimerQueue::activate()
{
    if (order_.empty())
        return 0;
    const qint64 now = EventClock::nowNs();
    QVarLengthArray<Key, 64> due;
    for (auto it = order_.cbegin(); it != order_.cend() && it->deadlineNs <= now; ++it)
        due.append(*it);

    int activated = 0;
    for (const Key &key : due) {
        auto it = timers_.find(key.id);
        // Gone, made again under the same id, or already moved on (by a nested loop's pass).
        if (it == timers_.end() || it->serial != key.serial || it->deadlineNs != key.deadlineNs)
            continue;
        order_.erase(key);
        it->idealNs += it->periodNs;
        if (it->idealNs < now)
            it->idealNs = now + it->periodNs;
        it->deadlineNs = roundedDeadline(*it);
        order_.insert(Key{it->deadlineNs, it->serial, key.id});
        if (it->intervalMs > 0)
            ++activated;
        if (it->inEvent)
            continue;
        it->inEvent = true;
        QTimerEvent event(key.id);
        QCoreApplication::sendEvent(it->object, &event);
        // The event may have killed the timer or made others (the hash may have moved).
        const auto after = timers_.find(key.id);
        if (after != timers_.end() && after->serial == key.serial)
            after->inEvent = false;
    }
    return activated;
}
