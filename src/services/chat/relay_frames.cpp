#include "services/chat/relay_frames.h"

#include "models/json_fields.h"
#include "protocol/wire_json.h"

#include <algorithm>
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
    f["type"] = type;
    if (to)
        f["to"] = to->toStdString();
    if (groupId)
        f["group_id"] = groupId->toStdString();
    if (payload)
        f["payload"] = payload->dump();
    return f;
}

namespace {

// True when the text is written in JSON as it is: printable ASCII other than '"' and '\\'.
bool plainAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\'; });
}

} // namespace

QByteArray receivedText(const QStringList &ids)
{
    QByteArray text = QByteArrayLiteral("{\"type\":\"received\",\"payload\":{\"ids\":[");
    text.reserve(text.size() + ids.size() * 40 + 3);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            text += ',';
        const QString &id = ids[i];
        if (plainAscii(id))
            text.append('"').append(id.toLatin1()).append('"');
        else
            text += QByteArray::fromStdString(Json(id.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    text += "]}}";
    return text;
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
