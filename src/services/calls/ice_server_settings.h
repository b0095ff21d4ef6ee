#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

class PreferencesStore;
class SecureStore;

// The ICE servers of every peer connection (calls and conferences), from the deployment's
// settings. In order: STUN stunServer1:3478, stunServer2:3478, turnServer:3478,
// stunServer3:19302, stunServer4:19302; TURN turnServer:3478 over UDP and over TCP, and TURNS
// turnServer:5349 over TCP, the three with turnUsername and the turnCredential of the secure
// store. An entry whose host is not set is left out, so an unconfigured profile has no ICE
// servers and uses host candidates only. No host, user or credential is built in.
struct IceServerSettings
{
    static inline const QString kStun1 = QStringLiteral("stunServer1");
    static inline const QString kStun2 = QStringLiteral("stunServer2");
    static inline const QString kStun3 = QStringLiteral("stunServer3");
    static inline const QString kStun4 = QStringLiteral("stunServer4");
    static inline const QString kTurn = QStringLiteral("turnServer");
    static inline const QString kTurnUser = QStringLiteral("turnUsername");
    static inline const QString kTurnCredential = QStringLiteral("turnCredential"); // secure store

    QString stunServer1;
    QString stunServer2;
    QString stunServer3;
    QString stunServer4;
    QString turnServer;
    QString turnUsername;
    QString turnCredential;

    // The settings without the credential.
    static IceServerSettings fromPreferences(const PreferencesStore &prefs);
    // The settings and the credential; a credential that cannot be read counts as empty.
    static QCoro::Task<IceServerSettings> load(const PreferencesStore &prefs, SecureStore &secure);

    // {"iceServers": [...]} for createPeerConnection.
    nlohmann::ordered_json configuration() const;
};
