/*
 * Builds the relay's small reply frames as text and reads string members out of parsed JSON,
 * answering a wrong shape with nothing instead of an exception.
 */
#include "json_util.h"

#include <span>

namespace JsonUtil {

QString ackFrame(const QString &msgId)
{
    return protocol::AckPayload::textFrame(std::span(&msgId, 1));
}

QString errorFrame(const char *reason, const QString &msgId, qint64 count)
{
    protocol::ErrorPayload payload{reason, std::nullopt, std::nullopt};
    // An empty id or a count of zero or less leaves its field unset.
    if (!msgId.isEmpty())
        payload.id = msgId.toStdString();
    if (count > 0)
        payload.count = count;
    return dumpQ(protocol::frameDocument(payload));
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
