/*
 * Converts what the relay tells clients about users and groups between JSON and structs. Both
 * lists are bare arrays: objectsOf hands each object element to its item's reader, and arrayOf
 * collects what each item's writer returns. The single-user and new-group payloads derive from the
 * item structs and so share their keys and writers.
 */
#include "relay_payloads_told.h"

#include "payload_members.h"

namespace protocol {

using namespace detail;

namespace {

// The elements of an array payload that are objects, each read by Item::read.
template<typename Item>
std::vector<Item> objectsOf(const PayloadJson &payload)
{
    std::vector<Item> items;
    if (!payload.is_array())
        return items;
    for (const PayloadJson &element : payload) {
        // Skipping non-objects matters because the item readers accept them and would yield blank
        // entries: [{"id":"g"}, 5] gives one group, not two.
        if (element.is_object())
            items.push_back(Item::read(element));
    }
    return items;
}

template<typename Item>
PayloadJson arrayOf(const std::vector<Item> &items)
{
    // Made an array explicitly, since a default JSON value is null and an empty list would then be
    // sent as null instead of [].
    PayloadJson array = PayloadJson::array();
    for (const Item &item : items)
        array.push_back(item.write());
    return array;
}

} // namespace

UserPresence UserPresence::read(const PayloadJson &payload)
{
    return UserPresence{textMember(payload, kUserId), textMember(payload, kUsername), booleanMember(payload, kOnline),
                        textMember(payload, kAvatarUrl)};
}

PayloadJson UserPresence::write() const
{
    return presentMembers(Member{kUserId, userId}, Member{kUsername, username}, Member{kOnline, online},
                          Member{kAvatarUrl, avatarUrl});
}

OnlineUsersPayload OnlineUsersPayload::read(const PayloadJson &payload)
{
    return OnlineUsersPayload{objectsOf<UserPresence>(payload)};
}

PayloadJson OnlineUsersPayload::write() const
{
    return arrayOf(users);
}

PresencePayload PresencePayload::read(const PayloadJson &payload)
{
    // The braces initialise the base part, which holds all the fields; PresencePayload adds only
    // its frame type and reader.
    return PresencePayload{UserPresence::read(payload)};
}

GroupObject GroupObject::read(const PayloadJson &payload)
{
    // A missing id, name or owner becomes an empty text, so writing the group again gives "" for
    // it, while an absent avatar stays distinguishable and is written as null.
    return GroupObject{textMember(payload, kId).value_or(std::string()),
                       textMember(payload, kName).value_or(std::string()),
                       textMember(payload, kOwnerId).value_or(std::string()), textsMember(payload, kMembers),
                       textMember(payload, kAvatarUrl)};
}

PayloadJson GroupObject::write() const
{
    return PayloadJson{
        {kId, id}, {kName, name}, {kOwnerId, ownerId}, {kMembers, members}, {kAvatarUrl, orNull(avatarUrl)}};
}

GroupsListPayload GroupsListPayload::read(const PayloadJson &payload)
{
    return GroupsListPayload{objectsOf<GroupObject>(payload)};
}

PayloadJson GroupsListPayload::write() const
{
    return arrayOf(groups);
}

} // namespace protocol
