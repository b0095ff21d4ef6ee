#include "platform/webrtc/media_constraints.h"

#include "platform/webrtc/rtc_types.h"

using Json = nlohmann::ordered_json;

namespace {

// A boolean, or an object (asked for, with details).
bool wanted(const Json &constraints, const char *key)
{
    const auto it = constraints.find(key);
    if (it == constraints.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_object())
        return true;
    throw RtcError(QStringLiteral("media constraint \"%1\" must be a boolean or an object").arg(QLatin1String(key)));
}

std::optional<int> number(const Json &value)
{
    if (value.is_number() && value.get<double>() > 0 && value.get<double>() < 100000)
        return int(value.get<double>());
    return std::nullopt;
}

std::optional<int> dimension(const Json &video, const char *key)
{
    const auto it = video.find(key);
    if (it == video.end())
        return std::nullopt;
    if (const auto plain = number(*it))
        return plain;
    if (!it->is_object())
        return std::nullopt;
    for (const char *preference : {"ideal", "exact", "max", "min"}) {
        const auto inner = it->find(preference);
        if (inner != it->end())
            if (const auto value = number(*inner))
                return value;
    }
    return std::nullopt;
}

} // namespace

MediaConstraints MediaConstraints::parse(const Json &constraints)
{
    if (!constraints.is_object())
        throw RtcError(QStringLiteral("media constraints must be an object"));
    MediaConstraints result;
    result.audio = wanted(constraints, "audio");
    if (wanted(constraints, "video")) {
        Video video;
        const Json &details = constraints.at("video");
        if (details.is_object()) {
            video.width = dimension(details, "width");
            video.height = dimension(details, "height");
            video.frameRate = dimension(details, "frameRate");
        }
        result.video = video;
    }
    if (!result.audio && !result.video)
        throw RtcError(QStringLiteral("media constraints ask for neither audio nor video"));
    return result;
}
