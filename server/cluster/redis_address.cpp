/*
 * Turns the text form of a Redis address into a host and port or a socket path, and back. A
 * non-empty socketPath decides which of the two an address is.
 */
#include "redis_address.h"

#include <QUrl>

QString RedisAddress::toString() const
{
    if (isLocalSocket())
        return QStringLiteral("unix://") + socketPath;
    return QStringLiteral("redis://%1:%2").arg(host.contains(u':') ? u'[' + host + u']' : host).arg(port);
}

std::optional<RedisAddress> RedisAddress::parse(const QString &text)
{
    RedisAddress address;
    if (text.startsWith(u'/')) {
        address.socketPath = text;
        return address;
    }
    const QUrl url(text, QUrl::StrictMode);
    // Parts that RedisAddress cannot hold are refused rather than silently dropped.
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (url.scheme() == QStringLiteral("unix")) {
        if (!url.host().isEmpty() || !url.path().startsWith(u'/'))
            return std::nullopt;
        address.socketPath = url.path();
        return address;
    }
    if (url.scheme() != QStringLiteral("redis") || url.host().isEmpty()
        || !(url.path().isEmpty() || url.path() == QStringLiteral("/")))
        return std::nullopt;
    address.host = url.host();
    const int port = url.port(6379);
    if (port <= 0)
        return std::nullopt;
    address.port = quint16(port);
    return address;
}
