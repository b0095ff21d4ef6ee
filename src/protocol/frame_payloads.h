#pragma once

#include "relay_payloads.h"
#include "relay_payloads_calls.h"
#include "relay_payloads_chat.h"
#include "relay_payloads_told.h"

#include <cstddef>
#include <tuple>
#include <type_traits>

// Every frame type's payload struct, and the check that each row of kFrameTypes has exactly
// one: a new frame type does not compile until its payload is declared here.
namespace protocol {

using FramePayloads = decltype(std::tuple_cat(std::declval<ControlPayloads>(), std::declval<ToldPayloads>(),
                                              std::declval<ChatPayloads>(), std::declval<CallPayloads>()));

namespace detail {
template<typename... Payloads>
constexpr std::size_t payloadsOf(std::tuple<Payloads...> *, FrameType type)
{
    return ((Payloads::kType == type ? 1 : 0) + ... + 0);
}

constexpr bool oneFramePayloadEach()
{
    for (const FrameInfo &info : kFrameTypes) {
        if (payloadsOf(static_cast<FramePayloads *>(nullptr), info.type) != 1)
            return false;
    }
    return std::tuple_size_v<FramePayloads> == kFrameTypes.size();
}
} // namespace detail

static_assert(detail::oneFramePayloadEach(), "every frame type of kFrameTypes has exactly one payload struct");

} // namespace protocol
