#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The ICE servers of a peer-connection configuration in the forms webrtcbin takes: one STUN
// server ("stun://host:port", the first one listed) and every TURN server
// ("turn://user:password@host:port?transport=udp", "turns://…"). Entries that are not objects,
// have no usable "urls" or use another scheme are skipped.
struct IceServerUris
{
    std::optional<QString> stun;
    QStringList turn;

    static IceServerUris fromConfiguration(const nlohmann::ordered_json &configuration);
};
