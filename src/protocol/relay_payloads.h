#pragma once

#include "relay_protocol.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The payloads of the control frames, the ones a client and the relay exchange about the link
// itself: each is one struct naming its frame type (kType, a row of kFrameTypes), its keys, a
// reader and a writer. Both ends build and read these frames through them only, so that a key
// or a frame's text is spelled here and nowhere else. The readers take a payload as decoded
// (a payload sent as JSON text is decoded by the caller, as it decodes any other); a member of
// the wrong kind reads as absent unless said otherwise.
namespace protocol {

using PayloadJson = nlohmann::ordered_json;

// The hello feature by which a client asks the relay to confirm its frames, and the relay says
// it will.
inline constexpr std::string_view kAckFeature = "ack";

// A payload refused by its reader; the text names the frame type and the key.
class PayloadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The integer of a JSON number, or nothing when it is a float or exceeds 64 signed bits.
std::optional<std::int64_t> integerOf(const PayloadJson &value);

// hello: the features asked for (a client) or granted (the relay), and the relay's frame limit.
struct HelloPayload
{
    static constexpr FrameType kType = FrameType::Hello;
    static constexpr const char *kFeatures = "features";
    static constexpr const char *kMaxFrameBytes = "max_frame_bytes";

    std::vector<std::string> features; // the texts of "features" (other elements skipped)
    std::optional<std::int64_t> maxFrameBytes; // written when set; read when an integer

    bool has(std::string_view feature) const;
    // Anything but an object reads as an empty payload.
    static HelloPayload read(const PayloadJson &payload);
    PayloadJson write() const;
};

// ping and pong carry no payload.
struct PingPayload
{
    static constexpr FrameType kType = FrameType::Ping;
};

struct PongPayload
{
    static constexpr FrameType kType = FrameType::Pong;
};

// received (a client's confirmation of frames delivered to it) and ack (the relay's of frames
// it took): the message ids.
template<FrameType Type>
struct IdsPayload
{
    static constexpr FrameType kType = Type;
    static constexpr const char *kIds = "ids";

    std::vector<std::string> ids; // the texts of "ids" (other elements skipped)

    // Anything but an object, or one without an array "ids", reads as no ids.
    static IdsPayload read(const PayloadJson &payload);
    PayloadJson write() const;

    // The frame's compact text for these ids, exactly as frameText() writes it (invalid UTF-16
    // replaced), made without building a document: once per type the text around the ids, then
    // each id copied as it is when it is printable ASCII without a quote or a backslash.
    static QByteArray utf8Frame(std::span<const QString> ids);
    static QString textFrame(std::span<const QString> ids);
};

using ReceivedPayload = IdsPayload<FrameType::Received>;
using AckPayload = IdsPayload<FrameType::Ack>;

// error: why the relay refused a frame, the refused message's id when it had one, and how many
// frames the refusal stands for when it stands for several.
struct ErrorPayload
{
    static constexpr FrameType kType = FrameType::Error;
    static constexpr const char *kReason = "reason";
    static constexpr const char *kId = "id";
    static constexpr const char *kCount = "count";

    std::optional<std::string> reason; // texts, and an integer, each written when set
    std::optional<std::string> id;
    std::optional<std::int64_t> count;

    // Anything but an object reads as an empty payload.
    static ErrorPayload read(const PayloadJson &payload);
    PayloadJson write() const;
};

// offline-count: how many kept frames the relay is about to deliver.
struct OfflineCountPayload
{
    static constexpr FrameType kType = FrameType::OfflineCount;
    static constexpr const char *kCount = "count";

    std::int64_t count = 0; // a missing or null "count" reads as 0

    // Throws PayloadError for a payload that is not an object or whose "count" is not an integer.
    static OfflineCountPayload read(const PayloadJson &payload);
    PayloadJson write() const;
};

// Every control frame's payload, one each (frame_payloads.h holds those of all frames).
using ControlPayloads = std::tuple<HelloPayload, PingPayload, PongPayload, ReceivedPayload, AckPayload,
                                   ErrorPayload, OfflineCountPayload>;

// The frame {"type":…,"payload":…} of a payload (without "payload" for ping and pong).
template<typename Payload>
PayloadJson frameDocument(const Payload &payload)
{
    PayloadJson frame;
    frame["type"] = nameOf(Payload::kType);
    if constexpr (requires { payload.write(); })
        frame["payload"] = payload.write();
    return frame;
}

// Compact text, invalid UTF-8 replaced rather than thrown.
std::string compactText(const PayloadJson &value);

template<typename Payload>
std::string frameText(const Payload &payload)
{
    return compactText(frameDocument(payload));
}

} // namespace protocol
