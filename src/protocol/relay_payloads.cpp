/*
 * Turns decoded JSON payloads into the control frames' structs and back, and renders frames as
 * compact text. The readers fetch each key through the member helpers, which report a missing or
 * wrongly typed value as empty; OfflineCountPayload instead throws when its payload is malformed.
 * Frames carrying ids have a second, faster path, which splices the ids into text cut from a frame
 * serialized the ordinary way, so both paths must go on giving the same bytes.
 */
#include "relay_payloads.h"

#include "frame_payloads.h" // its check is compiled here, so the library does not build without it
#include "payload_members.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

namespace protocol {

namespace detail {

// The pointer leads into the payload itself, so it is good only while that payload lives and is
// not modified. A key present with the value null gives a non-null pointer; callers that treat
// null differently from absent must test for it.
const PayloadJson *member(const PayloadJson &payload, const char *key)
{
    if (!payload.is_object())
        return nullptr;
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const PayloadJson &payload, const char *key)
{
    const PayloadJson *value = member(payload, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integerMember(const PayloadJson &payload, const char *key)
{
    const PayloadJson *value = member(payload, key);
    return value ? integerOf(*value) : std::nullopt;
}

std::optional<bool> booleanMember(const PayloadJson &payload, const char *key)
{
    const PayloadJson *value = member(payload, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// Order and duplicates are kept: ["a", 1, "b", "a"] gives a, b, a.
std::vector<std::string> textsMember(const PayloadJson &payload, const char *key)
{
    std::vector<std::string> texts;
    const PayloadJson *array = member(payload, key);
    if (!array || !array->is_array())
        return texts;
    for (const PayloadJson &element : *array) {
        if (element.is_string())
            texts.push_back(element.get<std::string>());
    }
    return texts;
}

} // namespace detail

using namespace detail;

namespace {

// Written in JSON as it is: printable ASCII other than '"' and '\\'.
bool plainAscii(const QString &text)
{
    // An empty text passes too and is written as a pair of quotes. A tab, a DEL or an accented
    // letter fails, which only sends the id through the JSON writer.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\'; });
}

// The compact text of a frame with the given ids, for QByteArray (UTF-8) or QString.
template<typename Text, FrameType Type>
Text idsFrame(std::span<const QString> ids)
{
    // The text around the ids, cut from the document of a frame without any.
    static const std::pair<Text, Text> around = [] {
        // For ack the empty frame is {"type":"ack","payload":{"ids":[]}}. Cutting one past the
        // start of the last "[]" leaves a head ending in "[" and a tail of "]}}", so the ids go
        // between the brackets. The static is built once for each pair of text class and frame
        // type.
        const std::string empty = frameText(IdsPayload<Type>{});
        const std::size_t at = empty.rfind("[]") + 1;
        return std::pair{Text::fromStdString(empty.substr(0, at)), Text::fromStdString(empty.substr(at))};
    }();
    const Text &head = around.first;
    const Text &tail = around.second;
    Text text = head;
    // An estimate, not a limit: 40 leaves 37 characters for an id beside its quotes and comma, and
    // longer ids merely make the text grow.
    text.reserve(head.size() + qsizetype(ids.size()) * 40 + tail.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const QString &id = ids[i];
        if constexpr (std::is_same_v<Text, QString>) {
            if (i > 0)
                text += QLatin1Char(',');
            if (plainAscii(id)) {
                text += QLatin1Char('"');
                text += id;
                text += QLatin1Char('"');
                continue;
            }
        } else {
            if (i > 0)
                text += ',';
            if (plainAscii(id)) {
                text.append('"').append(id.toLatin1()).append('"');
                continue;
            }
        }
        // The JSON writer adds the surrounding quotes itself, so none are appended here: a"b comes
        // out as "a\"b". Going through compactText keeps the escaping identical to that of
        // frameText.
        text += Text::fromStdString(compactText(PayloadJson(id.toStdString())));
    }
    text += tail;
    return text;
}

} // namespace

std::optional<std::int64_t> integerOf(const PayloadJson &value)
{
    // Unsigned values must be tested first, because is_number_integer is true for them as well:
    // 9223372036854775808, one above the signed maximum, would otherwise come back negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::string compactText(const PayloadJson &value)
{
    return value.dump(-1, ' ', false, PayloadJson::error_handler_t::replace);
}

bool HelloPayload::has(std::string_view feature) const
{
    return std::find(features.cbegin(), features.cend(), feature) != features.cend();
}

HelloPayload HelloPayload::read(const PayloadJson &payload)
{
    return HelloPayload{textsMember(payload, kFeatures), integerMember(payload, kMaxFrameBytes)};
}

PayloadJson HelloPayload::write() const
{
    // The features key is written even when the list is empty, as [], unlike the frame limit
    // below.
    PayloadJson payload{{kFeatures, features}};
    if (maxFrameBytes)
        payload[kMaxFrameBytes] = *maxFrameBytes;
    return payload;
}

template<FrameType Type>
IdsPayload<Type> IdsPayload<Type>::read(const PayloadJson &payload)
{
    return IdsPayload{textsMember(payload, kIds)};
}

template<FrameType Type>
PayloadJson IdsPayload<Type>::write() const
{
    return PayloadJson{{kIds, ids}};
}

template<FrameType Type>
QByteArray IdsPayload<Type>::utf8Frame(std::span<const QString> ids)
{
    return idsFrame<QByteArray, Type>(ids);
}

template<FrameType Type>
QString IdsPayload<Type>::textFrame(std::span<const QString> ids)
{
    return idsFrame<QString, Type>(ids);
}

// The template's members are defined in this source file, so other files can link only against the
// types instantiated here; another frame of ids needs its own line.
template struct IdsPayload<FrameType::Received>;
template struct IdsPayload<FrameType::Ack>;

ErrorPayload ErrorPayload::read(const PayloadJson &payload)
{
    // The values are matched to the fields by position. Reason and id have the same type, so
    // swapping them would still compile.
    return ErrorPayload{textMember(payload, kReason), textMember(payload, kId), integerMember(payload, kCount)};
}

PayloadJson ErrorPayload::write() const
{
    return presentMembers(Member{kReason, reason}, Member{kId, id}, Member{kCount, count});
}

OfflineCountPayload OfflineCountPayload::read(const PayloadJson &payload)
{
    const std::string record(nameOf(kType));
    // Tested before the lookup, since member() returns null for a non-object too and the payload
    // would then pass as a count of 0.
    if (!payload.is_object())
        throw PayloadError(record + ": expected a JSON object, got " + payload.type_name());
    const PayloadJson *value = member(payload, kCount);
    if (!value || value->is_null())
        return OfflineCountPayload{};
    if (const std::optional<std::int64_t> count = integerOf(*value))
        return OfflineCountPayload{*count};
    std::string got = compactText(*value);
    // Bounds the error text: a value of 45 bytes is shown as its first 40 followed by three dots.
    if (got.size() > 40)
        got = got.substr(0, 40) + "...";
    throw PayloadError(record + ": \"" + kCount + "\" must be an integer, got " + got);
}

PayloadJson OfflineCountPayload::write() const
{
    return PayloadJson{{kCount, count}};
}

} // namespace protocol
