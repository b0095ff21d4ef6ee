#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class ChatService;

// The safety number of a contact as this client stands: the signed-in user's id and key with the
// contact's id and the key last seen for it (the contact record's while none has been seen).
namespace ContactSafety {

// No value without a session, or while either key is unknown or unreadable.
QCoro::Task<std::optional<QString>> safetyNumber(ChatService &chat, QString peerId);
// Looks the contact up on the server and notes the key it gives (a change is reported as any
// other); false when the look-up gave no key.
QCoro::Task<bool> lookUpKey(ChatService &chat, QString peerId);

} // namespace ContactSafety
