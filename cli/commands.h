/*
 * Declares coroutines that share the CommandHandler signature, so a row of the command table can
 * hold a plain pointer to each. Handlers such as addContact take args.at(0) without a size check,
 * so the argument limits of the row have to be enforced before the call. The command is passed by
 * value and lives in the coroutine frame across suspensions, while context is a reference and has
 * to outlive the returned task.
 */
#pragma once

#include "command_types.h"

// The command handlers, one group per file: account_commands.cpp, contact_commands.cpp,
// message_commands.cpp, file_commands.cpp, loop_commands.cpp.
namespace Commands {

QCoro::Task<CommandResult> registerUser(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> login(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> logout(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> whoami(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> lookup(CommandContext &context, ParsedCommand command);

// Takes a name or an id, whereas removeContact looks its word up as a contact id only.
QCoro::Task<CommandResult> addContact(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> removeContact(CommandContext &context, ParsedCommand command);
// Answered, like groups, from a list the chat service already holds, without awaiting anything.
QCoro::Task<CommandResult> contacts(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> groups(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> createGroup(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> leaveGroup(CommandContext &context, ParsedCommand command);

QCoro::Task<CommandResult> send(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> sendGroup(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> open(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> typing(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> history(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> deleteMessage(CommandContext &context, ParsedCommand command);

QCoro::Task<CommandResult> sendFile(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> sendVoice(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> download(CommandContext &context, ParsedCommand command);

QCoro::Task<CommandResult> listen(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> shell(CommandContext &context, ParsedCommand command);

} // namespace Commands
