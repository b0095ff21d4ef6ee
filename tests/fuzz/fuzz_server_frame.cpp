// The relay's frame scan (server/frame_scan): any line, then what the relay does with a frame it
// took: the frame stamped with the sender, the payload's id, its texts and its document. The
// stamped frame is one JSON object whose "from" is the sender.
#include "frame_scan.h"

#include "wire_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FrameScan scan;
    if (!FrameScan::scan(std::string_view(reinterpret_cast<const char *>(data), size), &scan) || !scan.hasType)
        return 0;
    (void)scan.payloadId();
    (void)scan.payloadTexts("members", 16);
    (void)scan.payloadDocument();
    const std::string stamped = scan.stamped("alice");
    const nlohmann::ordered_json frame = wirejson::parseOrDiscarded(stamped, wirejson::kFrameDepth);
    if (!frame.is_object() || frame.value("from", std::string()) != "alice" || frame["type"] != scan.type)
        std::abort();
    return 0;
}
