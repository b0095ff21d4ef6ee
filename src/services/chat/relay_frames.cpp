/*
 * Builds relay envelopes and takes received ones apart. A payload travels as JSON text inside the
 * frame's JSON, so frame() dumps it and payloadOf() parses it back, also accepting one embedded
 * directly. payloadObject() builds on payloadOf() and narrows the result to an object.
 */
#include "services/chat/relay_frames.h"

#include "models/json_fields.h"
#include "protocol/relay_payloads.h"
#include "protocol/wire_json.h"

#include <stdexcept>

namespace relay {

Json frame(protocol::FrameType type, const std::optional<QString> &to, const std::optional<QString> &groupId,
           const std::optional<Json> &payload)
{
    return frame(protocol::nameOf(type), to, groupId, payload);
}

Json frame(std::string_view type, const std::optional<QString> &to, const std::optional<QString> &groupId,
           const std::optional<Json> &payload)
{
    Json f;
    // The ordered Json type keeps insertion order, so the order of these assignments is the order
    // on the wire.
    f["type"] = type;
    if (to)
        f["to"] = to->toStdString();
    if (groupId)
        f["group_id"] = groupId->toStdString();
    // The dump is stored as a string: {"a":1} is sent as "{\"a\":1}".
    if (payload)
        f["payload"] = payload->dump();
    return f;
}

QByteArray receivedText(const QStringList &ids)
{
    // The span only views the list's storage, so no id is copied to pass it on.
    return protocol::ReceivedPayload::utf8Frame(std::span(ids.constData(), std::size_t(ids.size())));
}

Json payloadOf(const Json &frame)
{
    const auto it = frame.find("payload");
    if (it == frame.end() || it->is_null())
        return nullptr;
    if (it->is_string())
        return wirejson::parse(it->get_ref<const std::string &>());
    return *it;
}

Json payloadObject(const Json &frame)
{
    Json payload = payloadOf(frame);
    if (payload.is_null())
        return Json::object();
    if (!payload.is_object())
        throw std::runtime_error("payload is not an object");
    return payload;
}

QString fromOf(const Json &frame)
{
    return JsonFields(frame, "frame").text("from").value_or(QString());
}

std::optional<QString> groupIdOf(const Json &frame)
{
    // A value of the wrong kind throws here, before the empty check.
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
