#include "frame_scan.h"

#include "json_util.h"
#include "relay_payloads_chat.h"
#include "wire_json.h"

namespace {

namespace od = wirejson::od;
using simdjson::error_code;
using simdjson::SUCCESS;

// Reads one member's value in full: a string's text into *text (cleared for any other kind),
// and the raw JSON text of the value into *raw, as the sender wrote it.
error_code takeMember(wirejson::Input &input, od::value value, std::string *text, std::string_view *raw)
{
    const std::string_view token = value.raw_json_token();
    od::json_type type;
    error_code e = value.type().get(type);
    if (e)
        return e;
    text->clear();
    if (type == od::json_type::string) {
        std::string_view s;
        if ((e = value.get_string().get(s)))
            return e;
        text->assign(s);
    } else if ((e = wirejson::check(value, wirejson::kFrameDepth - 1))) {
        return e;
    }
    // The value is read: the next token, a comma or the closing brace, ends its text.
    const char *end = input.next();
    if (!end)
        return simdjson::INCOMPLETE_ARRAY_OR_OBJECT;
    *raw = input.original(token.data(), end);
    return SUCCESS;
}

error_code scanFrame(std::string_view text, FrameScan *out)
{
    return wirejson::readObject(text, [out](wirejson::Input &input, std::string_view key, od::value value) {
        if (key == "type") {
            const error_code e = takeMember(input, value, &out->type, &out->rawType);
            out->hasType = !out->rawType.empty() && out->rawType.front() == '"';
            return e;
        }
        if (key == "to")
            return takeMember(input, value, &out->to, &out->rawTo);
        if (key == "group_id")
            return takeMember(input, value, &out->groupId, &out->rawGroupId);
        if (key == "payload")
            return takeMember(input, value, &out->payloadText, &out->rawPayload);
        return wirejson::check(value, wirejson::kFrameDepth - 1);
    });
}

// The text the payload's document is read from, and how deep it may nest: the JSON text a
// string payload carries is a document of its own; an object payload is part of the frame.
std::pair<std::string_view, int> payloadSource(const FrameScan &frame)
{
    if (frame.rawPayload.front() == '"')
        return {frame.payloadText, wirejson::kTextDepth};
    return {frame.rawPayload, wirejson::kFrameDepth};
}

// Reads the payload's document in full and hands `take` every top-level member named `name`
// (the last one counts). False when the payload is not a readable object.
template<typename Take>
bool readPayloadMember(const FrameScan &frame, std::string_view name, Take take)
{
    // Not a structured binding: clang before 16 (the fuzz build) cannot capture one.
    const std::pair<std::string_view, int> source = payloadSource(frame);
    const int levels = source.second;
    return wirejson::readObject(source.first, [&](wirejson::Input &, std::string_view key, od::value value) {
        return key == name ? take(value, levels - 1) : wirejson::check(value, levels - 1);
    }) == SUCCESS;
}

} // namespace

bool FrameScan::scan(std::string_view text, FrameScan *out)
{
    *out = FrameScan();
    out->isObject = scanFrame(text, out) == SUCCESS;
    return out->isObject;
}

JsonUtil::Json FrameScan::payloadDocument() const
{
    if (rawPayload.empty())
        return JsonUtil::Json(JsonUtil::Json::value_t::discarded);
    const auto [text, levels] = payloadSource(*this);
    return wirejson::parseOrDiscarded(text, levels);
}

std::string FrameScan::payloadId() const
{
    if (rawPayload.empty())
        return std::string();
    std::string id;
    const bool read = readPayloadMember(*this, protocol::MessageKeys::kId, [&id](od::value value, int levels) {
        id.clear();
        od::json_type type;
        if (const error_code e = value.type().get(type))
            return e;
        if (type != od::json_type::string)
            return wirejson::check(value, levels);
        std::string_view text;
        const error_code e = value.get_string().get(text);
        id.assign(text);
        return e;
    });
    return read ? id : std::string();
}

std::optional<std::vector<std::string>> FrameScan::payloadTexts(const char *name, size_t max) const
{
    if (rawPayload.empty())
        return std::nullopt;
    std::optional<std::vector<std::string>> texts;
    const bool read = readPayloadMember(*this, name, [&](od::value value, int levels) {
        texts.reset();
        od::json_type type;
        od::array array;
        if (const error_code e = value.type().get(type))
            return e;
        if (type != od::json_type::array)
            return wirejson::check(value, levels);
        if (levels <= 0)
            return simdjson::DEPTH_ERROR;
        if (const error_code e = value.get_array().get(array))
            return e;
        texts.emplace();
        for (auto element : array) {
            od::value item;
            std::string_view text;
            error_code e = element.get(item);
            if (!e && (e = item.type().get(type)))
                return e;
            if (!e && type == od::json_type::string && texts->size() < max) {
                e = item.get_string().get(text);
                texts->emplace_back(text);
            } else if (!e) {
                e = wirejson::check(item, levels - 1);
            }
            if (e)
                return e;
        }
        return SUCCESS;
    });
    return read ? texts : std::nullopt;
}

std::string FrameScan::stamped(std::string_view from) const
{
    std::string out;
    out.reserve(40 + rawType.size() + from.size() + rawTo.size() + rawGroupId.size() + rawPayload.size());
    out += "{\"type\":";
    // Copied unchecked, so rawType must not be empty or the result is not JSON. A "from" the
    // client sent does not appear, because record() does not keep it; other unknown members are
    // dropped likewise.
    out += rawType;
    out += ",\"from\":\"";
    for (char c : from) { // our own ids; escaped all the same
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    for (const auto &[name, raw] : {std::pair{",\"to\":", rawTo}, std::pair{",\"group_id\":", rawGroupId},
                                    std::pair{",\"payload\":", rawPayload}}) {
        if (!raw.empty()) {
            out += name;
            out += raw;
        }
    }
    out += '}';
    return out;
}
