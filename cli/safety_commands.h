#pragma once

#include "command_table.h"
#include "command_types.h"

#include <QList>

// safety-number: a contact's safety number, after looking its key up on the server (a key that
// differs from the one seen before is reported as changed).
namespace Commands {

QCoro::Task<CommandResult> safetyNumber(CommandContext &context, ParsedCommand command);

} // namespace Commands

namespace SafetyCommands {

QList<CommandTable::CommandSpec> specs();

} // namespace SafetyCommands
