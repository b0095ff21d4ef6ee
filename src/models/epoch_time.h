#pragma once

#include <QDateTime>

#include <optional>

// Times cross the wire and the database as integer milliseconds since the Unix epoch and are
// held as QDateTime in local time. QDateTime keeps whole milliseconds, so the count is the
// time rounded towards negative infinity, before 1970 as well.
qint64 toEpochMs(const QDateTime &time);
QDateTime fromEpochMs(qint64 ms);
// A count of seconds (the server's "last_seen"); nullopt when it does not fit in milliseconds.
std::optional<QDateTime> fromEpochSeconds(qint64 seconds);
