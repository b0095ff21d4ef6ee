#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// A group conversation.
struct ChatGroup
{
    QString id;
    QString name;
    QString owner;       // the creator's user id
    QStringList members; // member user ids in the server's order
    std::optional<QString> avatarUrl;
    std::optional<QString> lastPreview;
    int unread = 0;

    // Reads a group object of the relay or the HTTP API: "id", "name", "owner_id" ("" when
    // missing or null), "members" (a list; each element a text or an integer, which becomes its
    // decimal digits; empty when missing or null) and "avatar_url". lastPreview and unread start
    // absent and 0. Throws RecordError for a value of the wrong kind.
    static ChatGroup fromJson(const nlohmann::ordered_json &object);
};
