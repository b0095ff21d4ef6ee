// Every frame type's payload reader on any JSON (a payload arrives as an object or as the JSON
// text of one): each reader takes whatever it is given without failing, and what a reader
// read, written again, reads back the same.
#include "frame_payloads.h"
#include "wire_json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

namespace {

template<typename Payload>
void readOne(const protocol::PayloadJson &json)
{
    if constexpr (requires { Payload::read(json); }) {
        const Payload payload = Payload::read(json);
        if constexpr (requires { payload.write(); payload == payload; }) {
            if (!(Payload::read(payload.write()) == payload))
                std::abort();
        }
    }
}

template<typename... Payloads>
void readAll(std::tuple<Payloads...> *, const protocol::PayloadJson &json)
{
    (readOne<Payloads>(json), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const protocol::PayloadJson json =
        wirejson::parseOrDiscarded(std::string_view(reinterpret_cast<const char *>(data), size));
    if (json.is_discarded())
        return 0;
    try {
        readAll(static_cast<protocol::FramePayloads *>(nullptr), json);
    } catch (const protocol::PayloadError &) {
        // a reader may refuse a payload, by its one exception
    }
    return 0;
}
