#include "json_util.h"

#include <algorithm>

namespace JsonUtil {

std::string dump(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString ackFrame(const QString &msgId)
{
    // Printable ASCII other than a quote or a backslash is written as it is (every id a client
    // makes); anything else is left to the JSON library.
    const bool plain = std::all_of(msgId.cbegin(), msgId.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
    });
    if (!plain)
        return dumpQ(frame(protocol::FrameType::Ack, Json{{"ids", Json::array({msgId.toStdString()})}}));
    return QStringLiteral("{\"type\":\"ack\",\"payload\":{\"ids\":[\"") + msgId + QStringLiteral("\"]}}");
}

QString errorFrame(const char *reason, const QString &msgId, qint64 count)
{
    Json payload{{"reason", reason}};
    if (!msgId.isEmpty())
        payload["id"] = str(msgId);
    if (count > 0)
        payload["count"] = count;
    return dumpQ(frame(protocol::FrameType::Error, std::move(payload)));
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

} // namespace JsonUtil
