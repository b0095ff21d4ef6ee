#pragma once

#include "models/chat_group.h"
#include "models/chat_message.h"
#include "models/chat_user.h"

#include <QList>

#include <nlohmann/json.hpp>

// The JSON objects oskel-cli prints for users, contacts, groups and messages.
namespace JsonForms {

using Json = nlohmann::ordered_json;

// "user_id", "username".
Json session(const QString &userId, const QString &username);
// "id", "username", "avatar_url", "public_key", "online", "last_seen" (seconds, as the server
// gives it).
Json user(const ChatUser &user);
// The user record plus "last_preview" and "unread".
Json contact(const ChatUser &contact);
// "id", "name", "owner_id", "members", "avatar_url", "last_preview", "unread".
Json group(const ChatGroup &group);
// The wire forms of the messages, in order.
Json messages(const QList<ChatMessage> &messages);

} // namespace JsonForms
