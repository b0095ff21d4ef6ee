#pragma once

#include "models/chat_group.h"
#include "models/chat_message.h"
#include "models/chat_user.h"

#include <QString>

#include <functional>

class ChatService;

// The lines oskel-cli prints for people (without --json).
namespace HumanText {

// "alice  <id>  在线"
QString user(const ChatUser &user);
// The user line plus the unread count and the last message's preview.
QString contact(const ChatUser &contact);
// "team  <id>  3位成员"
QString group(const ChatGroup &group);
// "2026-01-02 09:05:03  <message id>  alice: text  (read)": the sender by contact name (the
// first 8 characters of the id when unknown), "我" for the user's own messages, whose status
// follows.
QString message(const ChatMessage &message, const ChatService &chat);

} // namespace HumanText
