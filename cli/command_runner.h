#pragma once

#include "command_table.h"
#include "command_types.h"

#include <QStringList>

// Runs commands the same way from the command line and from the shell.
namespace CommandRunner {

// Checks what the command needs (a session; outside the shell a connected relay) and runs it.
QCoro::Task<CommandResult> run(CommandContext &context, const CommandTable::CommandSpec &entry,
                               ParsedCommand command);

// One command given as words (its name first): looked up, its arguments read, and run, or the
// usage error. Shell and listen are refused here (they cannot be nested). The command's name
// comes back in commandName (the first word when it is unknown).
QCoro::Task<CommandResult> runWords(CommandContext &context, QStringList words, QString *commandName);

} // namespace CommandRunner
