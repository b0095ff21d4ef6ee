#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QMultiHash>

#include <set>

// The timers of one thread for EpollEventDispatcher: deadlines kept in order, the accuracy of
// Qt's three timer types, and the events of the timers that are due.
//
// Precise timers are due after their interval (millisecond accuracy). Coarse ones may come up to
// 5 % early or late so that their deadlines fall on round times and fire together; intervals up
// to 20 ms are kept precise, from 20 s on they count as very coarse. Very coarse ones have their
// interval rounded to whole seconds and fall on whole seconds. A repeating timer that missed
// deadlines fires once and is then due an interval later.
class TimerQueue
{
public:
    using TimerInfo = QAbstractEventDispatcher::TimerInfo;

    void add(int id, qint64 intervalMs, Qt::TimerType type, QObject *object);
    bool remove(int id);
    bool removeAll(QObject *object);
    QList<TimerInfo> timersOf(QObject *object) const;
    // Milliseconds until the timer is due (0 when it is), -1 for an unknown id.
    int remainingMs(int id) const;
    // Milliseconds until the first deadline, rounded up (the wait never ends early); -1 without
    // timers.
    int waitMs() const;
    // Sends a QTimerEvent for each timer due now, each once, never to a timer still inside its
    // own event (a nested event loop there), never to one made during this call. Returns how
    // many had a non-zero interval (zero-interval timers count as no activity, as in Qt).
    int activate();

private:
    struct Timer
    {
        QObject *object = nullptr;
        qint64 intervalMs = 0;    // as registered
        qint64 periodNs = 0;      // as kept (whole seconds for a very coarse timer)
        Qt::TimerType type = Qt::PreciseTimer;
        qint64 idealNs = 0;       // the unrounded deadline
        qint64 deadlineNs = 0;    // when it is due
        quint64 serial = 0;       // one registration of the id
        bool inEvent = false;
    };
    struct Key
    {
        qint64 deadlineNs;
        quint64 serial;
        int id;
        bool operator<(const Key &o) const
        {
            return deadlineNs != o.deadlineNs ? deadlineNs < o.deadlineNs : serial < o.serial;
        }
    };

    static qint64 roundedDeadline(const Timer &timer);

    QHash<int, Timer> timers_;
    std::set<Key> order_;
    QMultiHash<QObject *, int> byObject_;
    quint64 nextSerial_ = 1;
};

namespace EventClock {
qint64 nowNs(); // CLOCK_MONOTONIC
}
