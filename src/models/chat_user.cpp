/*
 * Builds a contact from a server object, reading each field through JsonFields, whose nullopt for
 * missing or null lets the defaults be applied here.
 */
#include "models/chat_user.h"

#include "models/epoch_time.h"
#include "models/json_fields.h"

ChatUser ChatUser::fromJson(const nlohmann::ordered_json &object)
{
    const JsonFields f(object, "ChatUser");
    std::optional<QString> id = f.text("id");
    if (!id)
        id = f.text("user_id");

    std::optional<QDateTime> lastSeen;
    // An absent time stays absent, but a count like 10000000000000000, which overflows once
    // multiplied by 1000, throws.
    if (const auto seconds = f.integer("last_seen")) {
        lastSeen = fromEpochSeconds(*seconds);
        if (!lastSeen)
            f.fail("last_seen", "a count of seconds in range");
    }

    return ChatUser{
        .id = id.value_or(QStringLiteral("")),
        .username = f.text("username").value_or(QStringLiteral("Unknown")),
        .avatarUrl = f.text("avatar_url"),
        .publicKeyB64 = f.text("public_key"),
        .online = f.boolean("online").value_or(false),
        .lastSeenAt = lastSeen,
    };
}
