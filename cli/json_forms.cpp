/*
 * Builds the JSON records for the session, users, contacts, groups and messages. Keys keep the
 * order in which they are assigned, because Json is an ordered type, so moving an assignment
 * changes the output. Missing optional values are written as null instead of being left out, which
 * gives every record of a kind the same keys.
 */
#include "json_forms.h"

namespace JsonForms {

namespace {

Json text(const std::optional<QString> &value)
{
    // A default-constructed Json is null, which keeps a missing value distinct from an empty
    // string.
    return value ? Json(value->toStdString()) : Json();
}

} // namespace

Json session(const QString &userId, const QString &username)
{
    Json object;
    object["user_id"] = userId.toStdString();
    object["username"] = username.toStdString();
    return object;
}

Json user(const ChatUser &user)
{
    Json object;
    object["id"] = user.id.toStdString();
    object["username"] = user.username.toStdString();
    object["avatar_url"] = text(user.avatarUrl);
    object["public_key"] = text(user.publicKeyB64);
    object["online"] = user.online;
    object["last_seen"] = user.lastSeenAt ? Json(user.lastSeenAt->toSecsSinceEpoch()) : Json();
    return object;
}

Json contact(const ChatUser &contact)
{
    Json object = user(contact);
    object["last_preview"] = text(contact.lastPreview);
    object["unread"] = contact.unread;
    return object;
}

Json group(const ChatGroup &group)
{
    Json object;
    object["id"] = group.id.toStdString();
    object["name"] = group.name.toStdString();
    object["owner_id"] = group.owner.toStdString();
    // Set to an array before the loop, so a group without members prints [] and not null.
    object["members"] = Json::array();
    for (const QString &member : group.members)
        object["members"].push_back(member.toStdString());
    object["avatar_url"] = text(group.avatarUrl);
    object["last_preview"] = text(group.lastPreview);
    object["unread"] = group.unread;
    return object;
}

Json messages(const QList<ChatMessage> &messages)
{
    Json list = Json::array();
    for (const ChatMessage &message : messages)
        list.push_back(message.toJson());
    return list;
}

} // namespace JsonForms
