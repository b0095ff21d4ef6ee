// The one JSON reader of both ends (wirejson): any bytes as a whole document at both depth
// limits, and as the flat payload object a received message's fast path walks. A flat walk that
// succeeds must see the members parse() gives, in the same order.
#include "wire_json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

class Collect : public wirejson::FlatVisitor
{
public:
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
    bool member(std::string_view key, nlohmann::ordered_json &&value) override
    {
        members.emplace_back(std::string(key), std::move(value));
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const nlohmann::ordered_json frame = wirejson::parseOrDiscarded(text, wirejson::kFrameDepth);
    const nlohmann::ordered_json document = wirejson::parseOrDiscarded(text);
    if (!frame.is_discarded() && frame != document)
        std::abort(); // a text within the frame depth reads alike at the larger one

    Collect flat;
    if (wirejson::visitFlatObject(text, flat)) {
        if (!document.is_object())
            std::abort(); // the walk took a text parse() refuses, or one that is not an object
        // A repeated key's last value counts, as in the document.
        nlohmann::json rebuilt = nlohmann::json::object();
        for (auto &[key, value] : flat.members)
            rebuilt[key] = value;
        if (rebuilt != nlohmann::json(document))
            std::abort();
    }
    return 0;
}
