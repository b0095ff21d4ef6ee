/*
 * Keeps the times of recent events per key and works out from them how long the next one must
 * wait. Asking does not count as an event: the caller calls record() once it goes ahead.
 */
#include "rate_window.h"

RateWindow::RateWindow(int allowed, qint64 windowMs, std::function<qint64()> clock)
    : m_allowed(allowed), m_windowMs(windowMs), m_clock(std::move(clock))
{
}

void RateWindow::forgetOld(const QString &key, qint64 now)
{
    const auto it = m_events.find(key);
    if (it == m_events.end())
        return;
    // An event exactly windowMs old no longer counts.
    while (!it->empty() && now - it->front() >= m_windowMs)
        it->pop_front();
    if (it->empty())
        m_events.erase(it);
}

// With 3 allowed per 1000 ms and events at 100, 400 and 600, asking at 700 gives 100 + 1000 - 700
// = 400.
qint64 RateWindow::waitMs(const QString &key)
{
    if (m_allowed <= 0)
        return 0;
    const qint64 now = m_clock();
    forgetOld(key, now);
    const auto it = m_events.constFind(key);
    if (it == m_events.constEnd() || qsizetype(it->size()) < m_allowed)
        return 0;
    // The oldest event that still counts has to leave the window first.
    return std::max<qint64>(1, (*it)[it->size() - m_allowed] + m_windowMs - now);
}

void RateWindow::record(const QString &key)
{
    if (m_allowed <= 0)
        return;
    const qint64 now = m_clock();
    forgetOld(key, now);
    std::deque<qint64> &events = m_events[key];
    events.push_back(now);
    while (qsizetype(events.size()) > m_allowed)
        events.pop_front(); // only the newest `allowed` events decide the wait
}
