#pragma once

#include "timer_queue.h"

#include <QAbstractEventDispatcher>
#include <QAtomicInt>

#include <deque>
#include <vector>

struct epoll_event;

// An event dispatcher on Linux epoll for the server's threads. Qt's own dispatcher polls every
// socket notifier on each turn of the loop, which with 10,000 idle relay links costs more than the
// work of the active ones; here the kernel keeps the interest set and a turn costs only what is
// ready.
//
// Level-triggered, like poll: Qt's sockets do not read until EAGAIN. The interest set follows the
// enabled notifiers; additions and changes are handed to the kernel just before the next wait (so
// a notifier enabled and disabled within one turn costs nothing), removals at once (so a
// descriptor closed right after is never left in the set). Descriptors epoll refuses (regular
// files) are always ready, as poll reports them. Posted events, timers (TimerQueue), wake-ups
// from other threads (an eventfd), interrupt() and the QEventLoop flags behave as in Qt's UNIX
// dispatcher.
class EpollEventDispatcher final : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    // One descriptor's notifiers, by QSocketNotifier::Type, and what the kernel watches for it.
    struct Watch
    {
        QSocketNotifier *notifiers[3] = {};
        quint32 kernelEvents = 0;
        quint8 pending = 0;     // types to activate in this pass (bit per type)
        bool queued = false;    // in changed_
        bool unpollable = false;
    };

    static quint32 wantedEvents(const Watch &watch);
    Watch *watchOf(QSocketNotifier *notifier);
    void applyChanges();
    void forget(int fd);
    int wait(int timeoutMs, bool withSockets);
    int consumeWakeUp();
    void markReady(int fd, quint32 events);
    int activateNotifiers();

    int epollFd_ = -1;
    int wakeFd_ = -1;
    QAtomicInt wakeUpPending_;
    QAtomicInt interrupted_;
    std::vector<Watch> watches_;              // by descriptor
    std::vector<int> changed_;                // descriptors whose interest is to be handed over
    std::vector<int> unpollable_;
    std::vector<epoll_event> ready_;
    std::deque<std::pair<int, int>> pending_; // (descriptor, type), shared with nested loops
    TimerQueue timers_;
};
