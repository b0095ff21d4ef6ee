#pragma once

#include "command_table.h"
#include "command_types.h"

#include <QList>

// ai-key, ai, ai-list, ai-show, ai-delete: the AI assistant from the command line. They need no
// login: keys, hosts and conversations belong to the profile.
namespace Commands {

QCoro::Task<CommandResult> aiKey(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> ai(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> aiList(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> aiShow(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> aiDelete(CommandContext &context, ParsedCommand command);

} // namespace Commands

namespace AiCommands {

// The rows of the command table for the commands above.
QList<CommandTable::CommandSpec> specs();

} // namespace AiCommands
