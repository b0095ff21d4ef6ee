/*
 * Turns server addresses from text into a host and port, and builds the client's base URLs from
 * them. Command-line and environment values go through the same parser, while stored preferences
 * are read field by field. An IPv6 host is kept without brackets and gets them back only when a
 * URL is built.
 */
#include "core/app_constants.h"

#include "platform/preferences.h"

#include <stdexcept>

namespace {
const QString kHostKey = QStringLiteral("serverHost");
const QString kPortKey = QStringLiteral("serverPort");

// Accepts 1 to 65535; "0", "65536", "80x" and empty text give nothing.
std::optional<int> parsePort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}
} // namespace

std::optional<ServerSettings> ServerSettings::parse(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    ServerSettings s;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        // Covers both a missing bracket (-1) and an empty "[]" (1).
        if (close < 2)
            return std::nullopt;
        s.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            portText = rest.mid(1);
        }
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon >= 0 && text.indexOf(u':') != colon)
            return std::nullopt; // bare IPv6 needs brackets
        s.host = colon >= 0 ? text.left(colon) : text;
        if (colon >= 0)
            portText = text.mid(colon + 1);
    }
    // These characters would end or change the host part of the URLs built from it, as in
    // "user@host".
    for (const QChar c : s.host)
        if (c.isSpace() || c == u'/' || c == u'?' || c == u'#' || c == u'@')
            return std::nullopt;
    if (s.host.isEmpty())
        return std::nullopt;
    // Null means no colon was given and keeps port 8888. "host:" leaves an empty but non-null
    // text, which parsePort() refuses.
    if (!portText.isNull()) {
        const auto port = parsePort(portText);
        if (!port)
            return std::nullopt;
        s.port = *port;
    }
    return s;
}

ServerSettings ServerSettings::load(const PreferencesStore &prefs)
{
    ServerSettings s;
    s.host = prefs.value(kHostKey).value_or(QString());
    // An unusable stored port falls back to the default.
    if (const auto port = parsePort(prefs.value(kPortKey).value_or(QString())))
        s.port = *port;
    // Replaces both fields: "box" without a port means 8888, not the stored port. An unset or
    // malformed variable is ignored.
    if (const auto env = parse(qEnvironmentVariable("OSKEL_SERVER")))
        s = *env;
    return s;
}

void ServerSettings::save(PreferencesStore &prefs) const
{
    prefs.setValue(kHostKey, host);
    prefs.setValue(kPortKey, QString::number(port));
}

std::optional<ServerSettings> ServerSettings::fromArguments(QStringList &args)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        QString value;
        if (arg == QLatin1String("--server")) {
            if (i + 1 >= args.size())
                throw std::invalid_argument("--server needs HOST[:PORT]");
            // Copied before the removal, since arg refers into the list.
            value = args.at(i + 1);
            args.remove(i, 2);
        } else if (arg.startsWith(QLatin1String("--server="))) {
            value = arg.mid(9);
            args.removeAt(i);
        } else if (arg == QLatin1String("--")) {
            // "--" ends the options, so a later --server stays in args as an ordinary argument.
            break;
        } else {
            continue;
        }
        const auto parsed = parse(value);
        if (!parsed)
            throw std::invalid_argument("invalid server address: " + value.toStdString());
        // Only the first occurrence is taken out; a second one remains in args.
        return parsed;
    }
    return std::nullopt;
}

AppConstants::AppConstants(ServerSettings server)
    : m_server(std::move(server))
{
}

QString AppConstants::hostPort() const
{
    // Without brackets the port could not be told from the address: "::1" becomes "[::1]:8888".
    const QString host = m_server.host.contains(u':') ? u'[' + m_server.host + u']' : m_server.host;
    return host + u':' + QString::number(m_server.port);
}

QString AppConstants::wsUrl() const
{
    return QStringLiteral("ws://") + hostPort() + QStringLiteral("/ws");
}

QString AppConstants::apiUrl() const
{
    return QStringLiteral("http://") + hostPort() + QStringLiteral("/api");
}

QString AppConstants::fileBaseUrl() const
{
    return QStringLiteral("http://") + hostPort();
}
