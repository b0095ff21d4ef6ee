#include "json_util.h"

namespace JsonUtil {

std::string dump(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<QString> string(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

Json decodePayload(const Json &payload)
{
    if (payload.is_string())
        return Json::parse(payload.get_ref<const std::string &>(), nullptr, false);
    return payload;
}

} // namespace JsonUtil
