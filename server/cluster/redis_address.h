#pragma once

#include <QString>

#include <optional>

// Where Redis listens: "redis://HOST:PORT" (port 6379 when left out), "unix:///PATH" or a plain
// absolute socket path.
struct RedisAddress
{
    QString host;       // empty for a Unix socket
    quint16 port = 6379;
    QString socketPath; // set for a Unix socket

    bool isLocalSocket() const { return !socketPath.isEmpty(); }
    QString toString() const;
    static std::optional<RedisAddress> parse(const QString &text);
};
