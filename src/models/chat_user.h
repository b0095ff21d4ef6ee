#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// A contact, or any user known by id.
struct ChatUser
{
    QString id;
    QString username;                    // display name
    std::optional<QString> avatarUrl;    // as the server gives it
    std::optional<QString> publicKeyB64; // X25519 public key, Base64
    bool online = false;
    std::optional<QDateTime> lastSeenAt; // local time
    std::optional<QString> lastPreview;  // preview of the conversation's last message
    int unread = 0;

    // Reads a user object of the HTTP API: "id" (else "user_id" when "id" is missing or null;
    // "" when both are), "username" ("Unknown" when missing or null), "avatar_url",
    // "public_key", "online" (false when missing or null) and "last_seen", an integer count of
    // SECONDS since the epoch. lastPreview and unread start absent and 0. Throws RecordError for
    // a value of the wrong kind or an object that is not one.
    static ChatUser fromJson(const nlohmann::ordered_json &object);
};
