#include "platform/webrtc/ice_server_uris.h"

#include <QUrl>

using Json = nlohmann::ordered_json;

namespace {

QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QStringList urlsOf(const Json &entry)
{
    QStringList urls;
    const auto it = entry.find("urls");
    if (it == entry.end())
        return urls;
    if (it->is_string())
        urls.append(QString::fromStdString(it->get<std::string>()));
    else if (it->is_array())
        for (const Json &url : *it)
            if (url.is_string())
                urls.append(QString::fromStdString(url.get<std::string>()));
    return urls;
}

QString percentEncoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

IceServerUris IceServerUris::fromConfiguration(const Json &configuration)
{
    IceServerUris uris;
    if (!configuration.is_object())
        return uris;
    const auto servers = configuration.find("iceServers");
    if (servers == configuration.end() || !servers->is_array())
        return uris;
    for (const Json &entry : *servers) {
        if (!entry.is_object())
            continue;
        for (const QString &url : urlsOf(entry)) {
            const qsizetype colon = url.indexOf(u':');
            if (colon <= 0 || colon + 1 >= url.size())
                continue;
            const QString scheme = url.left(colon);
            const QString rest = url.mid(colon + 1);
            if (scheme == QLatin1String("stun")) {
                if (!uris.stun)
                    uris.stun = QStringLiteral("stun://") + rest;
            } else if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
                uris.turn.append(scheme + QStringLiteral("://") + percentEncoded(text(entry, "username")) + u':'
                                 + percentEncoded(text(entry, "credential")) + u'@' + rest);
            }
        }
    }
    return uris;
}
