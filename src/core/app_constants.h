#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class PreferencesStore;

// The messaging server a client talks to: the settings "serverHost" and "serverPort".
// There is no built-in host; an unset host means "not configured".
struct ServerSettings
{
    static constexpr int kDefaultPort = 8888;

    QString host;
    int port = kDefaultPort;

    bool isConfigured() const { return !host.isEmpty(); }

    // "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT". Absent when malformed.
    static std::optional<ServerSettings> parse(const QString &text);
    // From the preferences, then the environment variable OSKEL_SERVER ("HOST[:PORT]"), which
    // overrides them.
    static ServerSettings load(const PreferencesStore &prefs);
    // Remembers host and port in the preferences (throws StoreError).
    void save(PreferencesStore &prefs) const;

    // "--server HOST[:PORT]" or "--server=…" taken out of args. Absent when not given;
    // throws std::invalid_argument when given but malformed.
    static std::optional<ServerSettings> fromArguments(QStringList &args);
};

// The three base addresses built from the server settings.
class AppConstants
{
public:
    AppConstants() = default;
    explicit AppConstants(ServerSettings server);

    const ServerSettings &server() const { return m_server; }

    QString wsUrl() const;       // ws://HOST:PORT/ws
    QString apiUrl() const;      // http://HOST:PORT/api
    QString fileBaseUrl() const; // http://HOST:PORT

private:
    QString hostPort() const;

    ServerSettings m_server;
};
