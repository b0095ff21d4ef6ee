// The client's reading of a received line (services/chat): the relay link's frame reader, then
// the envelope's fields and the chat payload of a direct and of a group message, as the chat
// service takes them. Each either reads or throws; nothing else.
#include "services/chat/chat_payload.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"

#include <cstdint>
#include <exception>

namespace {

template<typename Read>
void readOrRefuse(Read read)
{
    try {
        read();
    } catch (const std::exception &) {
        // refused with an error the caller logs
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    nlohmann::ordered_json frame;
    try {
        frame = RelayLink::readFrame(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const std::exception &) {
        return 0;
    }
    readOrRefuse([&] { (void)relay::fromOf(frame); });
    readOrRefuse([&] { (void)relay::groupIdOf(frame); });
    readOrRefuse([&] { (void)relay::payloadObject(frame); });
    readOrRefuse([&] { (void)ChatPayload::of(frame, ChatPayload::Kind::direct, "message payload"); });
    readOrRefuse([&] { (void)ChatPayload::of(frame, ChatPayload::Kind::group, "group message payload"); });
    return 0;
}
