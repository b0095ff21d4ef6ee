#pragma once

#include "command_table.h"
#include "command_types.h"

#include <QList>

// search: the stored messages of the profile that contain a text.
namespace Commands {

QCoro::Task<CommandResult> search(CommandContext &context, ParsedCommand command);

} // namespace Commands

namespace SearchCommands {

// The rows of the command table for the commands above.
QList<CommandTable::CommandSpec> specs();

} // namespace SearchCommands
