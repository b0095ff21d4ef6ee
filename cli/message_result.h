#pragma once

#include "command_types.h"

#include "models/chat_message.h"

// The result of a command that sent a message (send, send-group, send-file).
namespace MessageResult {

// In the shell: the message as stored, at once (its status follows as events). On the command
// line: after waiting up to 10 s for the server's acknowledgement; a failure when none came (the
// message stays stored and is sent again by the next run that connects) or when it failed
// (refused; it is not sent again; the reason is given).
QCoro::Task<CommandResult> sent(CommandContext &context, ChatMessage message);

} // namespace MessageResult
