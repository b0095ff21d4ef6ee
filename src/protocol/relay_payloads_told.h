#pragma once

#include "relay_payloads.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

// The payloads of the frames the relay tells a client of its own accord: who is online, who
// came or went, and the groups the client is in. Same style as the control frames' payloads:
// the relay writes them through write(), the client takes their keys from here.
namespace protocol {

// One user as online-users and presence describe it.
struct UserPresence
{
    static constexpr const char *kUserId = "user_id";
    static constexpr const char *kUsername = "username";
    static constexpr const char *kOnline = "online";
    static constexpr const char *kAvatarUrl = "avatar_url";

    std::optional<std::string> userId; // texts, and a truth value, each written when set
    std::optional<std::string> username;
    std::optional<bool> online;
    std::optional<std::string> avatarUrl;

    static UserPresence read(const PayloadJson &payload);
    PayloadJson write() const; // in the order user_id, username, online, avatar_url
    bool operator==(const UserPresence &) const = default;
};

// online-users: every user online, each without "online" (all are).
struct OnlineUsersPayload
{
    static constexpr FrameType kType = FrameType::OnlineUsers;

    std::vector<UserPresence> users; // the payload is the array itself

    // Anything but an array reads as no users; elements that are no object are skipped.
    static OnlineUsersPayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const OnlineUsersPayload &) const = default;
};

// presence: one user came online or went.
struct PresencePayload : UserPresence
{
    static constexpr FrameType kType = FrameType::Presence;

    static PresencePayload read(const PayloadJson &payload);
};

// A group as groups-list, group-created and group-joined carry it.
struct GroupObject
{
    static constexpr const char *kId = "id";
    static constexpr const char *kName = "name";
    static constexpr const char *kOwnerId = "owner_id";
    static constexpr const char *kMembers = "members";
    static constexpr const char *kAvatarUrl = "avatar_url";

    std::string id;
    std::string name;
    std::string ownerId;
    std::vector<std::string> members; // the texts of "members" (other elements skipped)
    std::optional<std::string> avatarUrl; // written as null when unset

    static GroupObject read(const PayloadJson &payload);
    PayloadJson write() const; // every key, in the order above
    bool operator==(const GroupObject &) const = default;
};

// groups-list: the groups of the user, at connection.
struct GroupsListPayload
{
    static constexpr FrameType kType = FrameType::GroupsList;

    std::vector<GroupObject> groups; // the payload is the array itself

    // Anything but an array reads as no groups; elements that are no object are skipped.
    static GroupsListPayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const GroupsListPayload &) const = default;
};

// group-created (to its creator) and group-joined (to the other members): the new group.
template<FrameType Type>
struct NewGroupPayload : GroupObject
{
    static constexpr FrameType kType = Type;

    static NewGroupPayload read(const PayloadJson &payload) { return NewGroupPayload{GroupObject::read(payload)}; }
};

using GroupCreatedPayload = NewGroupPayload<FrameType::GroupCreated>;
using GroupJoinedPayload = NewGroupPayload<FrameType::GroupJoined>;

using ToldPayloads = std::tuple<OnlineUsersPayload, PresencePayload, GroupsListPayload, GroupCreatedPayload,
                                GroupJoinedPayload>;

} // namespace protocol
