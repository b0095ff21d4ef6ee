#pragma once

#include "relay_payloads.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the payload readers take a member (for the payload files of this library only): a
// missing member, and one of the wrong kind, read as absent.
namespace protocol::detail {

// The member under key, or nullptr when the payload is no object or has none.
const PayloadJson *member(const PayloadJson &payload, const char *key);
std::optional<std::string> textMember(const PayloadJson &payload, const char *key);
std::optional<std::int64_t> integerMember(const PayloadJson &payload, const char *key);
std::optional<bool> booleanMember(const PayloadJson &payload, const char *key);
// The texts of the array under key; other elements skipped.
std::vector<std::string> textsMember(const PayloadJson &payload, const char *key);

// The value written for an optional member: null when unset.
template<typename T>
PayloadJson orNull(const std::optional<T> &value)
{
    return value ? PayloadJson(*value) : PayloadJson();
}

// A member of a payload being written.
template<typename T>
struct Member
{
    const char *key;
    const std::optional<T> &value;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, the fuzz build).
template<typename T>
Member(const char *, const std::optional<T> &) -> Member<T>;

// The object of the members that are set, in the order given.
template<typename... T>
PayloadJson presentMembers(const Member<T> &...members)
{
    PayloadJson payload = PayloadJson::object();
    ((members.value ? void(payload[members.key] = *members.value) : void()), ...);
    return payload;
}

// The object of every member given, in that order, null where unset.
template<typename... T>
PayloadJson everyMember(const Member<T> &...members)
{
    PayloadJson payload = PayloadJson::object();
    ((payload[members.key] = orNull(members.value)), ...);
    return payload;
}

} // namespace protocol::detail
