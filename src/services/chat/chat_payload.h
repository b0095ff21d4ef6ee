#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The fields of a received one-to-one or group message's payload that the client reads, read
// the way JsonFields reads them: a missing key and a null value are absent, a value of the wrong
// kind is refused.
struct ChatPayload
{
    enum class Kind {
        direct, // "chat-relay": reads "to", not "group_id"
        group,  // "group-chat": reads "group_id", not "to"
    };

    std::optional<QString> groupId;
    std::optional<QString> content;
    std::optional<QString> id;
    std::optional<QString> msgType;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> fileUrl;
    std::optional<QString> mimeType;
    std::optional<qint64> audioDuration;
    std::optional<QString> to;

    // Reads the payload of a received frame: the usual text of a flat object in one pass,
    // anything else parsed in full. An absent or null payload reads as an empty one. Throws for
    // a payload that is not an object ("payload is not an object"), a text that is not JSON (the
    // parser's error) and a field of the wrong kind (RecordError naming `record` and the first
    // such field in the order of the members above).
    static ChatPayload of(const nlohmann::ordered_json &frame, Kind kind, const char *record);
};
