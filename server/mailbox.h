#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <vector>

// Items handed from any thread to the thread of one QObject: push() appends under a lock and
// asks that thread once per batch (not once per item) to take() them all. Once closed, nothing
// more wakes the target (it may be going).
template<typename T>
class Mailbox
{
public:
    using Wake = void (*)(QObject *target);

    Mailbox(QObject *target, Wake wake) : m_target(target), m_wake(wake) {}

    void push(T item)
    {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        if (m_woken || !m_target)
            return;
        m_woken = true;
        QObject *target = m_target;
        const Wake wake = m_wake;
        QMetaObject::invokeMethod(target, [target, wake] { wake(target); }, Qt::QueuedConnection);
    }

    std::vector<T> take()
    {
        const std::lock_guard lock(m_mutex);
        m_woken = false;
        return std::exchange(m_items, {});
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
    Wake m_wake;
};
