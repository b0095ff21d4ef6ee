#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A relay frame read in one pass without building a document, by the reader the client reads
// it with (wirejson): the text is checked in full as one JSON object, the top-level "type",
// "to" and "group_id" are taken when they are strings, and the raw text of the members is
// located so that a forwarded frame is spliced from the bytes the client sent (the payload is
// not written again). When a member appears twice, the last one counts. Views point into the
// scanned text.
struct FrameScan
{
    bool isObject = false;
    bool hasType = false; // "type" present and a string
    std::string type;
    std::string to;       // empty when absent or not a string
    std::string groupId;  // likewise
    std::string_view rawType, rawTo, rawGroupId, rawPayload; // JSON texts; empty when absent
    std::string payloadText; // a string payload's text (the JSON text the client writes)

    // False for text that is not a single JSON object (or nests deeper than 256 levels, or
    // that the client's reader refuses in any other way).
    static bool scan(std::string_view text, FrameScan *out);

    // {"type":…,"from":"<from>","to":…,"group_id":…,"payload":…} with the members present
    // (only called for frames that have a string "type").
    std::string stamped(std::string_view from) const;

    // The "id" text of the payload's object (the payload itself, or the JSON text a string
    // payload carries), decoded; empty when there is none or when the client's reader refuses
    // the payload. Read in one more pass over the payload, without building it.
    std::string payloadId() const;
    // The texts in the payload object's array member `name` (other elements skipped), at most
    // `max`; nothing when the payload has no such array or is refused. Read as payloadId() is.
    std::optional<std::vector<std::string>> payloadTexts(const char *name, size_t max) const;
    // The payload parsed in full (a string payload's JSON text decoded); discarded when absent or
    // unreadable.
    nlohmann::ordered_json payloadDocument() const;
};
