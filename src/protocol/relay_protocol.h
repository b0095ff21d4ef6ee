#pragma once

#include <QLatin1String>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The relay's frames as both ends know them: every frame type is declared once below, with its
// name on the wire, who sends it and how the relay routes it; and the limits both ends share.
// A new frame type is one enumerator and one row of kFrameTypes; the checks at the end of this
// file, and the switches over FrameType in the client and the server, keep the two in step.
namespace protocol {

enum class FrameType : std::uint8_t {
    // Between a client and the relay itself.
    Hello, Ping, Pong, Received, Ack, Error,
    // Told by the relay.
    OnlineUsers, Presence, GroupsList, GroupCreated, GroupJoined, OfflineCount,
    // Relayed between users.
    ChatRelay, FileTransfer, GroupChat, Typing, ReadReceipt, KeyExchange,
    Offer, Answer, IceCandidate, CallInvite, CallAccept, CallReject, CallEnd,
    ConfInvite, ConfAccept, ConfLeave, ConfOffer, ConfAnswer, ConfIce,
};
inline constexpr FrameType kLastFrameType = FrameType::ConfIce; // a new last enumerator goes here too

enum class Sender : std::uint8_t { Client, Server, Both };

// What the relay does with the frame when a client sends it.
enum class Routing : std::uint8_t {
    ToUser,             // to the user named by "to"
    ToGroup,            // to the other members of the group named by "group_id" (or "to")
    ToGroupWithGroupId, // to a group when "group_id" is set, otherwise to the user named by "to"
    Relay,              // answered by the relay itself
    NotFromClients,     // the relay's own frame: a client's is dropped as of an unknown type
};

struct FrameInfo
{
    FrameType type;
    std::string_view name;
    Sender sender;
    Routing routing;
};

inline constexpr std::array kFrameTypes{
    FrameInfo{FrameType::Hello, "hello", Sender::Both, Routing::Relay},
    FrameInfo{FrameType::Ping, "ping", Sender::Client, Routing::Relay},
    FrameInfo{FrameType::Pong, "pong", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::Received, "received", Sender::Client, Routing::Relay},
    FrameInfo{FrameType::Ack, "ack", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::Error, "error", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::OnlineUsers, "online-users", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::Presence, "presence", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::GroupsList, "groups-list", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::GroupCreated, "group-created", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::GroupJoined, "group-joined", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::OfflineCount, "offline-count", Sender::Server, Routing::NotFromClients},
    FrameInfo{FrameType::ChatRelay, "chat-relay", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::FileTransfer, "file-transfer", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::GroupChat, "group-chat", Sender::Client, Routing::ToGroup},
    FrameInfo{FrameType::Typing, "typing", Sender::Client, Routing::ToGroupWithGroupId},
    FrameInfo{FrameType::ReadReceipt, "read-receipt", Sender::Client, Routing::ToGroupWithGroupId},
    FrameInfo{FrameType::KeyExchange, "key-exchange", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::Offer, "offer", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::Answer, "answer", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::IceCandidate, "ice-candidate", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::CallInvite, "call-invite", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::CallAccept, "call-accept", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::CallReject, "call-reject", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::CallEnd, "call-end", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::ConfInvite, "conf-invite", Sender::Client, Routing::ToGroup},
    FrameInfo{FrameType::ConfAccept, "conf-accept", Sender::Client, Routing::ToGroup},
    FrameInfo{FrameType::ConfLeave, "conf-leave", Sender::Client, Routing::ToGroup},
    FrameInfo{FrameType::ConfOffer, "conf-offer", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::ConfAnswer, "conf-answer", Sender::Client, Routing::ToUser},
    FrameInfo{FrameType::ConfIce, "conf-ice", Sender::Client, Routing::ToUser},
};

// The frame limit a relay announces by default (and a client assumes until it hears one).
inline constexpr std::int64_t kDefaultMaxFrameBytes = 1024 * 1024;
// The most ids one "received" frame may carry.
inline constexpr int kMaxConfirmIds = 1000;

constexpr const FrameInfo &infoOf(FrameType type)
{
    return kFrameTypes[std::size_t(type)];
}

constexpr std::string_view nameOf(FrameType type)
{
    return infoOf(type).name;
}

constexpr Routing routingOf(FrameType type)
{
    return infoOf(type).routing;
}

// The name as Qt text, for comparing with or building a QString.
inline QLatin1String latin1NameOf(FrameType type)
{
    const std::string_view name = nameOf(type);
    return QLatin1String(name.data(), qsizetype(name.size()));
}

constexpr std::optional<FrameType> frameTypeOf(std::string_view name)
{
    for (const FrameInfo &info : kFrameTypes) {
        if (info.name == name)
            return info.type;
    }
    return std::nullopt;
}

// The same for Qt text (the names are ASCII).
std::optional<FrameType> frameTypeOf(QStringView name);

namespace detail {
constexpr bool rowsInOrder()
{
    for (std::size_t i = 0; i < kFrameTypes.size(); ++i) {
        if (std::size_t(kFrameTypes[i].type) != i)
            return false;
    }
    return true;
}

constexpr bool namesUnique()
{
    for (std::size_t i = 0; i < kFrameTypes.size(); ++i) {
        if (kFrameTypes[i].name.empty())
            return false;
        for (std::size_t j = i + 1; j < kFrameTypes.size(); ++j) {
            if (kFrameTypes[i].name == kFrameTypes[j].name)
                return false;
        }
    }
    return true;
}
} // namespace detail

static_assert(std::size_t(kLastFrameType) + 1 == kFrameTypes.size(), "one row of kFrameTypes per FrameType");
static_assert(detail::rowsInOrder(), "the rows of kFrameTypes follow the order of FrameType");
static_assert(detail::namesUnique(), "every frame type has its own, non-empty name");

} // namespace protocol
