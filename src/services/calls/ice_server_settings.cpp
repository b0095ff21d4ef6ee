/*
 * Collects the STUN and TURN settings and turns them into the JSON configuration of a peer
 * connection. The plain values come from the preferences and the TURN credential from the secure
 * store, which is why loading is a coroutine while building the configuration is not. An empty
 * host is the mark for "not set" throughout.
 */
#include "services/calls/ice_server_settings.h"

#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

using Json = nlohmann::ordered_json;

namespace {

QString setting(const PreferencesStore &prefs, const QString &key)
{
    // A missing value and one of spaces alone both become empty, so neither yields a server entry.
    return prefs.value(key).value_or(QString()).trimmed();
}

Json stun(const QString &host, int port)
{
    Json entry = Json::object();
    entry["urls"] = QStringLiteral("stun:%1:%2").arg(host).arg(port).toStdString();
    return entry;
}

Json turn(const QString &url, const IceServerSettings &s)
{
    Json entry = Json::object();
    entry["urls"] = url.toStdString();
    entry["username"] = s.turnUsername.toStdString();
    entry["credential"] = s.turnCredential.toStdString();
    return entry;
}

} // namespace

IceServerSettings IceServerSettings::fromPreferences(const PreferencesStore &prefs)
{
    IceServerSettings s;
    s.stunServer1 = setting(prefs, kStun1);
    s.stunServer2 = setting(prefs, kStun2);
    s.stunServer3 = setting(prefs, kStun3);
    s.stunServer4 = setting(prefs, kStun4);
    s.turnServer = setting(prefs, kTurn);
    s.turnUsername = setting(prefs, kTurnUser);
    return s;
}

QCoro::Task<IceServerSettings> IceServerSettings::load(const PreferencesStore &prefs, SecureStore &secure)
{
    IceServerSettings s = fromPreferences(prefs);
    // The credential is used in the TURN entries alone, so without a TURN host the secure store is
    // not read.
    if (s.turnServer.isEmpty())
        co_return s;
    try {
        const std::optional<QString> credential = co_await secure.read(kTurnCredential);
        s.turnCredential = credential.value_or(QString());
    } catch (const std::exception &) {
        // The failure stays here: the caller still gets the other settings, and the TURN entries
        // are built with an empty credential.
        logLine(QStringLiteral("[WebRTC] TURN credential cannot be read"));
    }
    co_return s;
}

Json IceServerSettings::configuration() const
{
    Json servers = Json::array();
    const auto addStun = [&](const QString &host, int port) {
        if (!host.isEmpty())
            servers.push_back(stun(host, port));
    };
    addStun(stunServer1, 3478);
    addStun(stunServer2, 3478);
    // The TURN host is also listed as a STUN server, so setting it alone gives four entries: this
    // one and the three below.
    addStun(turnServer, 3478);
    addStun(stunServer3, 19302);
    addStun(stunServer4, 19302);
    if (!turnServer.isEmpty()) {
        servers.push_back(turn(QStringLiteral("turn:%1:3478?transport=udp").arg(turnServer), *this));
        servers.push_back(turn(QStringLiteral("turn:%1:3478?transport=tcp").arg(turnServer), *this));
        servers.push_back(turn(QStringLiteral("turns:%1:5349?transport=tcp").arg(turnServer), *this));
    }
    Json configuration = Json::object();
    configuration["iceServers"] = servers;
    return configuration;
}
