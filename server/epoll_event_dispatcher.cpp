/*
 * Runs a thread's Qt event loop on epoll. A turn sends posted events, hands queued interest
 * changes to the kernel, waits once, and notes what is ready as (descriptor, type) pairs in
 * pending_; then it activates those notifiers and the due timers. Enabling or disabling a notifier
 * edits its slot in watches_, where kernelEvents remembers what the kernel was last told. wakeUp()
 * and interrupt() reach a blocked wait through the eventfd, which sits in the same epoll set.
 */
#include "epoll_event_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A type is an index into these tables and Watch::notifiers and a bit number in Watch::pending, so
// their order must match QSocketNotifier::Type.
constexpr int kTypes = 3; // Read, Write, Exception

// What each notifier type asks the kernel for, and what activates it (poll's rules).
constexpr quint32 kInterest[kTypes] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
// epoll reports EPOLLHUP and EPOLLERR unasked. They count for each type, so a descriptor with only
// a Write notifier still hears of an error.
constexpr quint32 kActivation[kTypes] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                         EPOLLPRI | EPOLLHUP | EPOLLERR};

const char *typeName(int type)
{
    static const char *const names[kTypes] = {"Read", "Write", "Exception"};
    return names[type];
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
    , ready_(256)
{
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so that reading an empty counter in consumeWakeUp() can never stall the loop.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0)
        qFatal("EpollEventDispatcher: cannot create epoll or eventfd descriptors: %s", strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0)
        qFatal("EpollEventDispatcher: cannot watch the eventfd: %s", strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    ::close(wakeFd_);
    ::close(epollFd_);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Drops an interrupt() made before this call; one made by a handler of the events sent below
    // is caught by the checks that follow.
    interrupted_.storeRelaxed(0);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool withSockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // Every postEvent() wakes the dispatcher up, so a pending wake-up stands for events posted
    // meanwhile (or while sending the ones above): those are sent on the next call, unblocked.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_.loadRelaxed()
        && !wakeUpPending_.loadAcquire();
    if (canWait)
        emit aboutToBlock();
    // Checked again because a slot on aboutToBlock() may have called interrupt().
    if (interrupted_.loadRelaxed())
        return false;

    int timeoutMs = 0;
    if (canWait)
        timeoutMs = withTimers ? timers_.waitMs() : -1;
    // A wake-up arriving after canWait was computed is not lost: the eventfd stays readable, so
    // this wait returns at once.
    int activity = wait(timeoutMs, withSockets);
    if (withSockets)
        activity += activateNotifiers();
    if (withTimers)
        activity += timers_.activate();
    return activity > 0;
}

int EpollEventDispatcher::wait(int timeoutMs, bool withSockets)
{
    // Only the eventfd is polled here. Ready sockets stay ready in the kernel and changes stay in
    // changed_, both for the next turn that includes sockets.
    if (!withSockets) {
        pollfd wake{wakeFd_, POLLIN, 0};
        return ::poll(&wake, 1, timeoutMs) > 0 ? consumeWakeUp() : 0;
    }
    // Comes before the check of unpollable_, which it may add to: a descriptor that is always
    // ready must not sit behind a blocking wait.
    applyChanges();
    if (!unpollable_.empty())
        timeoutMs = 0;
    const int count = ::epoll_wait(epollFd_, ready_.data(), int(ready_.size()), timeoutMs);
    // A signal ends the wait with -1: the loop below then runs zero times and the turn goes on to
    // its timers.
    if (count < 0 && errno != EINTR)
        qErrnoWarning("EpollEventDispatcher: epoll_wait");
    int woken = 0;
    for (int i = 0; i < count; ++i) {
        if (ready_[size_t(i)].data.fd == wakeFd_)
            woken = consumeWakeUp();
        else
            markReady(ready_[size_t(i)].data.fd, ready_[size_t(i)].events);
    }
    for (int fd : unpollable_)
        markReady(fd, EPOLLIN | EPOLLOUT);
    // A full array doubles from 256 up to 8192. Descriptors that did not fit are reported by the
    // next wait, as epoll is level-triggered.
    if (count == int(ready_.size()) && ready_.size() < 8192)
        ready_.resize(ready_.size() * 2); // more were ready: take more next time
    return woken;
}

int EpollEventDispatcher::consumeWakeUp()
{
    // The counter is emptied before the flag is cleared. The other way round, a wakeUp() in
    // between could have its write swallowed here and leave the flag set, and later wake-ups would
    // write nothing.
    eventfd_t value = 0;
    [[maybe_unused]] const int n = ::eventfd_read(wakeFd_, &value);
    wakeUpPending_.storeRelease(0);
    return 1;
}

void EpollEventDispatcher::markReady(int fd, quint32 events)
{
    if (fd < 0 || size_t(fd) >= watches_.size())
        return;
    Watch &watch = watches_[size_t(fd)];
    for (int type = 0; type < kTypes; ++type) {
        const quint8 bit = quint8(1u << type);
        // The pending bit keeps a pair that still waits in the list from being queued twice. With
        // Read and Write notifiers, EPOLLIN | EPOLLHUP queues both types.
        if (watch.notifiers[type] && (events & kActivation[type]) && !(watch.pending & bit)) {
            watch.pending |= bit;
            pending_.emplace_back(fd, type);
        }
    }
}

int EpollEventDispatcher::activateNotifiers()
{
    int activated = 0;
    QEvent event(QEvent::SockAct);
    // A nested loop inside one of these events goes on with the same list.
    while (!pending_.empty()) {
        const auto [fd, type] = pending_.front();
        pending_.pop_front();
        Watch &watch = watches_[size_t(fd)];
        const quint8 bit = quint8(1u << type);
        if (!(watch.pending & bit))
            continue; // disabled or deleted since it was found ready
        // Cleared before the event is sent, so a nested loop in the handler can queue this type
        // again. The handler may also register a notifier and so reallocate watches_: watch must
        // not be used after sendEvent().
        watch.pending &= quint8(~bit);
        ++activated;
        QCoreApplication::sendEvent(watch.notifiers[type], &event);
    }
    return activated;
}

quint32 EpollEventDispatcher::wantedEvents(const Watch &watch)
{
    quint32 events = 0;
    for (int type = 0; type < kTypes; ++type)
        if (watch.notifiers[type])
            events |= kInterest[type];
    return events;
}

EpollEventDispatcher::Watch *EpollEventDispatcher::watchOf(QSocketNotifier *notifier)
{
    const qintptr fd = notifier->socket();
    if (fd < 0 || size_t(fd) >= watches_.size())
        return nullptr;
    return &watches_[size_t(fd)];
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const qintptr fd = notifier->socket();
    const int type = int(notifier->type());
    // The tables have no lock, so only the dispatcher's own thread may change them.
    if (fd < 0 || fd >= qintptr(INT_MAX) || notifier->thread() != thread()) {
        qWarning("QSocketNotifier: socket notifiers cannot be enabled from another thread or with a bad descriptor");
        return;
    }
    // Grows to at least fd + 1 entries: from 64, descriptor 64 gives 128, while descriptor 500
    // gives 501. References into watches_ do not survive this.
    if (size_t(fd) >= watches_.size())
        watches_.resize(std::max(size_t(fd) + 1, watches_.size() * 2));
    Watch &watch = watches_[size_t(fd)];
    if (watch.notifiers[type] && watch.notifiers[type] != notifier)
        qWarning("QSocketNotifier: Multiple socket notifiers for same socket %d and type %s", int(fd), typeName(type));
    // The newer notifier takes the slot. Disabling the replaced one later does nothing, as
    // unregisterSocketNotifier() compares the pointers.
    watch.notifiers[type] = notifier;
    if (!watch.queued) {
        watch.queued = true;
        changed_.push_back(int(fd));
    }
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    Watch *watch = watchOf(notifier);
    const int type = int(notifier->type());
    if (!watch || watch->notifiers[type] != notifier)
        return;
    watch->notifiers[type] = nullptr;
    // The notifier may be about to be deleted; without its bit, a pair left in pending_ is skipped
    // instead of reaching a dead object.
    watch->pending &= quint8(~(1u << type));
    if (wantedEvents(*watch) == 0) {
        // An entry still in changed_ does no harm: applyChanges() finds nothing wanted and nothing
        // watched, and moves on.
        forget(int(notifier->socket()));
    } else if (!watch->queued) {
        watch->queued = true;
        changed_.push_back(int(notifier->socket()));
    }
}

// The last notifier of fd is gone: out of the kernel's set now, before the descriptor may close.
void EpollEventDispatcher::forget(int fd)
{
    Watch &watch = watches_[size_t(fd)];
    if (watch.kernelEvents)
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); // fails only if fd was closed already
    watch.kernelEvents = 0;
    if (watch.unpollable) {
        watch.unpollable = false;
        unpollable_.erase(std::remove(unpollable_.begin(), unpollable_.end(), fd), unpollable_.end());
    }
}

void EpollEventDispatcher::applyChanges()
{
    std::vector<int> invalid;
    for (int fd : changed_) {
        Watch &watch = watches_[size_t(fd)];
        watch.queued = false;
        const quint32 wanted = wantedEvents(watch);
        // An unpollable descriptor needs no kernel call, since markReady() looks at its current
        // notifiers on each pass.
        if (wanted == watch.kernelEvents || watch.unpollable)
            continue;
        if (wanted == 0) {
            forget(fd);
            continue;
        }
        epoll_event event{};
        event.events = wanted;
        event.data.fd = fd;
        // The kernel drops a closed descriptor by itself, and its number may come back.
        int op = watch.kernelEvents ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        int rc = ::epoll_ctl(epollFd_, op, fd, &event);
        // MOD gives ENOENT when the number was closed and reused, ADD gives EEXIST when the kernel
        // still holds it. The other operation then brings both sides back in step.
        if (rc != 0 && (errno == ENOENT || errno == EEXIST)) {
            op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
            rc = ::epoll_ctl(epollFd_, op, fd, &event);
        }
        if (rc == 0) {
            watch.kernelEvents = wanted;
        } else if (errno == EPERM) {
            watch.kernelEvents = 0;
            watch.unpollable = true;
            unpollable_.push_back(fd);
        } else {
            watch.kernelEvents = 0;
            invalid.push_back(fd);
        }
    }
    changed_.clear();
    // Done after the loop because disabling one of two notifiers queues the descriptor in changed_
    // again, which would invalidate the iteration above.
    for (int fd : invalid) {
        for (int type = 0; type < kTypes; ++type) {
            if (QSocketNotifier *notifier = watches_[size_t(fd)].notifiers[type]) {
                qWarning("QSocketNotifier: Invalid socket %d with type %s, disabling...", fd, typeName(type));
                notifier->setEnabled(false);
            }
        }
    }
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    if (timerId < 1 || interval < 0 || !object || object->thread() != thread()) {
        qWarning("QEventDispatcher: timers cannot be started from another thread or with bad arguments");
        return;
    }
    timers_.add(timerId, interval, timerType, object);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    return timers_.remove(timerId);
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    return timers_.removeAll(object);
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const
{
    return timers_.timersOf(object);
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    return timers_.remainingMs(timerId);
}

void EpollEventDispatcher::wakeUp()
{
    // Only the first call since the last consumeWakeUp() writes, so a burst of posted events costs
    // one system call.
    if (wakeUpPending_.testAndSetAcquire(0, 1))
        ::eventfd_write(wakeFd_, 1);
}

void EpollEventDispatcher::interrupt()
{
    // Set before waking: a turn that has not begun to wait sees the flag, and one already waiting
    // is ended by the eventfd.
    interrupted_.storeRelaxed(1);
    wakeUp();
}
