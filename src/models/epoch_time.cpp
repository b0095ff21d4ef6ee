/*
 * Converts between QDateTime and epoch counts, seconds going by way of milliseconds.
 */
#include "models/epoch_time.h"

qint64 toEpochMs(const QDateTime &time)
{
    return time.toMSecsSinceEpoch();
}

QDateTime fromEpochMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

std::optional<QDateTime> fromEpochSeconds(qint64 seconds)
{
    qint64 ms = 0;
    // True on overflow: 9223372036854775 seconds still fit, one more does not.
    if (__builtin_mul_overflow(seconds, qint64(1000), &ms))
        return std::nullopt;
    return fromEpochMs(ms);
}
