#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The kind of a message. Its form in every JSON object and database row is the value's name.
enum class MessageType { text, image, voice, video, file };

// Where a message stands. Form in JSON and rows: the value's name.
enum class MessageStatus { sending, sent, delivered, read, failed };

QString messageTypeName(MessageType type);
// The value whose name equals the text exactly; nullopt when none does.
std::optional<MessageType> messageTypeFromName(QStringView name);

QString messageStatusName(MessageStatus status);
std::optional<MessageStatus> messageStatusFromName(QStringView name);
