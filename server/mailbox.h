#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>
#include <vector>

// Items handed from any thread to the thread of one QObject: push() appends under a lock and
// asks that thread once per batch (not once per item) to take() them all, by calling the
// target's invokable method `wake`. Once closed, nothing more wakes the target (it may be going).
template<typename T>
class Mailbox
{
public:
    Mailbox(QObject *target, const char *wake) : m_target(target), m_wake(wake) {}

    void push(T item)
    {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        if (m_woken || !m_target)
            return;
        m_woken = true;
        // By name: what crosses the threads is Qt's alone (nothing captured here).
        QMetaObject::invokeMethod(m_target, m_wake, Qt::QueuedConnection);
    }

    std::vector<T> take()
    {
        const std::lock_guard lock(m_mutex);
        m_woken = false;
        return std::exchange(m_items, {});
    }

    // Runs `f` under the lock: whatever it did happened before any later take() or sync().
    template<typename F>
    void whileLocked(F &&f)
    {
        const std::lock_guard lock(m_mutex);
        f();
    }
    // Waits for a whileLocked() under way, and orders what it did before what follows.
    void sync() { const std::lock_guard lock(m_mutex); }

    // Whether the target is open and lives on the calling thread: then the caller may hand it
    // an item at once instead.
    bool targetIsHere()
    {
        const std::lock_guard lock(m_mutex);
        return m_target && m_target->thread() == QThread::currentThread();
    }

    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_target = nullptr;
    }

private:
    std::mutex m_mutex;
    std::vector<T> m_items;
    bool m_woken = false;
    QObject *m_target;
    const char *m_wake;
};
