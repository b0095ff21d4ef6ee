#pragma once

#include "protocol/relay_protocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// The relay envelope: building sent frames and reading received ones.
namespace relay {

using Json = nlohmann::ordered_json;

// A sent frame with its keys in the order "type", "to", "group_id", "payload", each only when
// given. A payload object is carried as its JSON text.
Json frame(protocol::FrameType type, const std::optional<QString> &to = std::nullopt,
           const std::optional<QString> &groupId = std::nullopt,
           const std::optional<Json> &payload = std::nullopt);
// The same by the type's name (as the tests write their frames).
Json frame(std::string_view type, const std::optional<QString> &to = std::nullopt,
           const std::optional<QString> &groupId = std::nullopt,
           const std::optional<Json> &payload = std::nullopt);

// The "received" frame confirming these ids as compact JSON text (UTF-8), exactly as
// protocol::frameText writes it, made without building a document.
QByteArray receivedText(const QStringList &ids);

// The frame's "payload": decoded when it is a JSON text, as it is otherwise; null when absent.
// Throws when a text payload is not valid JSON.
Json payloadOf(const Json &frame);
// The payload as an object; an absent or null payload reads as an empty one. Throws when it is
// anything else.
Json payloadObject(const Json &frame);

// The envelope's "from" (a text; "" when missing or null) and "group_id" (absent when missing,
// null or empty). Throw RecordError for a value of the wrong kind.
QString fromOf(const Json &frame);
std::optional<QString> groupIdOf(const Json &frame);

// Compact JSON text of a value.
QString text(const Json &value);

} // namespace relay
