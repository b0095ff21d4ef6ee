#pragma once

#include "command_table.h"
#include "command_types.h"

#include <QList>

class CliSession;
class Output;

// conf-start, conf-join, conf-decline, conf-leave, conf-rejoin: group conferences. Like calls
// they outlast a command, so they work only inside the shell, whose run holds the conference
// engine (see ConferenceConsole); elsewhere they are refused as a usage error. Each returns the
// conference's state as the "conference" event shows it; the engine's operations run on
// without being waited for. mute and camera act on the conference while one runs.
namespace Commands {

QCoro::Task<CommandResult> confStart(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> confJoin(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> confDecline(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> confLeave(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> confRejoin(CommandContext &context, ParsedCommand command);

} // namespace Commands

namespace ConferenceCommands {

// The rows of the command table for the commands above.
QList<CommandTable::CommandSpec> specs();

// For a shell run, after CallCommands::attach: sets up the conference engine of the session
// (invitations are reported from then on). Nothing for other commands.
void attach(const CommandTable::CommandSpec &entry, CliSession &session, Output &out);
// At the end of the run: a conference still running is left and the media released.
void detach(CliSession &session);

// The conference's state as a command result when one runs (mute, camera), else nothing.
std::optional<CommandResult> toggled(const CommandContext &context, bool camera);

} // namespace ConferenceCommands
