#pragma once

#include "relay_payloads.h"
#include "relay_protocol.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Small helpers over nlohmann::ordered_json for the server's wire forms.
namespace JsonUtil {
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 is replaced rather than thrown.
inline std::string dump(const Json &value) { return protocol::compactText(value); }
inline QString dumpQ(const Json &value) { return QString::fromStdString(dump(value)); }
// The relay's frame {"type":…,"payload":…} of the given type.
inline Json frame(protocol::FrameType type, Json payload)
{
    return Json{{"type", protocol::nameOf(type)}, {"payload", std::move(payload)}};
}
// The "ack" frame for one message id, exactly as dumpQ writes it; made without a document
// (protocol::AckPayload's text).
QString ackFrame(const QString &msgId);
// {"type":"error","payload":{"reason":…}} with the refused message's "id" when there is one, and
// a "count" when it stands for that many refused frames.
QString errorFrame(const char *reason, const QString &msgId = {}, qint64 count = 0);

// The member as a text, or nothing when it is missing or not a string.
std::optional<QString> string(const Json &object, const char *key);
inline Json str(const QString &text) { return Json(text.toStdString()); }
inline Json strOrNull(const QString &text) { return text.isEmpty() ? Json() : str(text); }
} // namespace JsonUtil
