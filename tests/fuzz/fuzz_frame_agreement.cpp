// Client and server read a frame alike (the cases of tst_json_agreement, on any bytes). The
// line is first decoded as a WebSocket text message is (bytes that are not UTF-8 replaced), as
// both ends only ever see it so. Then:
// - a line the relay takes (a JSON object with a text "type") is relayed stamped with the
//   sender: the client reads that stamped frame, and confirms the payload id the relay held the
//   frame for (a message it cannot read too, by its id);
// - a line the client reads as a frame, the relay takes too;
// - a line the relay takes but the client refuses as it was sent differs only by a "from" that
//   is not a text, which the relay replaces with the sender (intended: the client reads the
//   relay's "from", never the sender's).
#include "frame_scan.h"

#include "services/chat/chat_payload.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"
#include "wire_json.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// The payload id the client confirms for a frame it read ("" for none); nullopt when it refuses
// the line as a frame.
std::optional<std::string> clientReads(const std::string &line)
{
    // The client's reader refuses exactly the texts wirejson discards (one reading, readDocument,
    // behind both); asking first spares the refusal's second reading by nlohmann for its message
    // and the exception, which took half of every run.
    if (wirejson::parseOrDiscarded(line, wirejson::kFrameDepth).is_discarded())
        return std::nullopt;
    Json frame;
    try {
        frame = RelayLink::readFrame(line);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    try {
        const ChatPayload payload = ChatPayload::of(frame, ChatPayload::Kind::direct, "message payload");
        return payload.id ? payload.id->toStdString() : std::string();
    } catch (const std::exception &) {
    }
    // Unreadable: confirmed all the same by its id when it has a text one, as MessageExchange's
    // confirmUnreadable does, so that the relay stops keeping it. A text payload that wirejson
    // refuses has none (relay::payloadObject would throw): told without the refusal's cost.
    const auto text = frame.find("payload");
    if (text != frame.end() && text->is_string()
        && wirejson::parseOrDiscarded(text->get_ref<const std::string &>()).is_discarded())
        return std::string();
    try {
        const Json payload = relay::payloadObject(frame);
        const auto id = payload.find("id");
        return id != payload.end() && id->is_string() ? id->get<std::string>() : std::string();
    } catch (const std::exception &) {
        return std::string(); // no id can be read: nothing confirmed
    }
}

bool fromIsNotAText(const std::string &line)
{
    const Json frame = wirejson::parseOrDiscarded(line, wirejson::kFrameDepth);
    const auto from = frame.is_object() ? frame.find("from") : frame.end();
    return frame.is_object() && from != frame.end() && !from->is_null() && !from->is_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const std::string line =
        QString(decode(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)))).toUtf8().toStdString();

    FrameScan scan;
    const bool relayTakes = FrameScan::scan(line, &scan) && scan.hasType;
    const std::optional<std::string> client = clientReads(line);
    if (client && !relayTakes)
        std::abort(); // the client reads a frame the relay refuses
    if (!relayTakes)
        return 0;
    if (!client && !fromIsNotAText(line))
        std::abort(); // the relay takes a frame the client refuses
    const std::optional<std::string> relayed = clientReads(scan.stamped("alice"));
    if (!relayed)
        std::abort(); // the client refuses what the relay sends it
    if (*relayed != scan.payloadId() || (client && *client != *relayed))
        std::abort(); // the relay holds the frame for another id than the client confirms
    return 0;
}
