/*
 * Finds the effective host and console address of a service by trying the environment, then the
 * profile's settings, then the given default. Every host, the default included, goes through the
 * same check before use, because the caller appends a path to it and sends the key there. The
 * console address is returned as found.
 */
#include "services/ai/ai_service_settings.h"

#include "platform/preferences.h"

#include <QHostAddress>
#include <QUrl>

namespace {

// For "HOST" and "claude" this gives OSKEL_AI_HOST_CLAUDE.
QString environmentName(const char *kind, const QString &serviceId)
{
    return QStringLiteral("OSKEL_AI_%1_%2").arg(QLatin1String(kind), serviceId.toUpper());
}

// The environment's value, else the setting's, else the default.
QString effective(const PreferencesStore &prefs, const QString &key, const char *kind,
    const QString &serviceId, const QString &fallback)
{
    const QString env = qEnvironmentVariable(environmentName(kind, serviceId).toLocal8Bit().constData());
    // An empty value counts as unset, here and for the stored setting, so neither can blank out
    // the default.
    if (!env.isEmpty())
        return env;
    const std::optional<QString> stored = prefs.value(key);
    return stored && !stored->isEmpty() ? *stored : fallback;
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

QString AIServiceSettings::hostKey(const QString &serviceId)
{
    return QStringLiteral("aiHost/") + serviceId;
}

QString AIServiceSettings::consoleKey(const QString &serviceId)
{
    return QStringLiteral("aiConsole/") + serviceId;
}

std::optional<QString> AIServiceSettings::checkedHost(const QString &value, QString *why)
{
    // Surrounding blanks are forgiven, but StrictMode refuses malformed text instead of repairing
    // it.
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(why, QStringLiteral("not an address"));
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && !(scheme == u"http" && isLoopback(url.host())))
        return refuse(why, QStringLiteral("only https, or http to a loopback host"));
    // The caller appends a path to the base; after a query or fragment that path would become part
    // of it instead.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return refuse(why, QStringLiteral("no user, query or fragment allowed"));
    QString base = url.toString(QUrl::FullyEncoded);
    // A loop, since several slashes may end the value: a prefix "/api//" becomes "/api", and a
    // lone "/" disappears.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

std::optional<QString> AIServiceSettings::host(
    const PreferencesStore &prefs, const QString &serviceId, const QString &defaultHost, QString *why)
{
    return checkedHost(effective(prefs, hostKey(serviceId), "HOST", serviceId, defaultHost), why);
}

QString AIServiceSettings::console(
    const PreferencesStore &prefs, const QString &serviceId, const QString &defaultConsole)
{
    return effective(prefs, consoleKey(serviceId), "CONSOLE", serviceId, defaultConsole);
}
