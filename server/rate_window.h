#pragma once

#include "http_message.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>

// Counts events per key over a sliding window (a user's group creations in the last hour).
// An allowance of 0 or less means no limit.
class RateWindow
{
public:
    RateWindow(int allowed, qint64 windowMs, std::function<qint64()> clock);

    // 0 when another event is allowed now, otherwise the milliseconds until it is.
    qint64 waitMs(const QString &key);
    void record(const QString &key);

private:
    void forgetOld(const QString &key, qint64 now);

    int m_allowed;
    qint64 m_windowMs;
    std::function<qint64()> m_clock;
    QHash<QString, std::deque<qint64>> m_events;
};

// "Retry-After" in whole seconds, rounded up, for a refusal that lasts waitMs.
inline HttpHeaders retryAfterHeader(qint64 waitMs)
{
    return {{"Retry-After", QByteArray::number(std::max<qint64>(1, (waitMs + 999) / 1000))}};
}
