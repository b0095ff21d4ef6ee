#include "services/relay_frames.h"

#include "models/json_fields.h"
#include "services/json_reader.h"

namespace relay {

Json frame(const char *type, const std::optional<QString> &to, const std::optional<QString> &groupId,
           const std::optional<Json> &payload)
{
    Json f;
    f["type"] = type;
    if (to)
        f["to"] = to->toStdString();
    if (groupId)
        f["group_id"] = groupId->toStdString();
    // The payload becomes a JSON string: {"a":1} is sent as "{\"a\":1}".
    if (payload)
        f["payload"] = payload->dump();
    return f;
}

Json payloadOf(const Json &frame)
{
    const auto it = frame.find("payload");
    if (it == frame.end() || it->is_null())
        return nullptr;
    if (it->is_string())
        return jsonreader::parse(it->get_ref<const std::string &>());
    return *it;
}

QString fromOf(const Json &frame)
{
    return JsonFields(frame, "frame").text("from").value_or(QString());
}

std::optional<QString> groupIdOf(const Json &frame)
{
    auto id = JsonFields(frame, "frame").text("group_id");
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

QString text(const Json &value)
{
    return QString::fromStdString(value.dump());
}

} // namespace relay
