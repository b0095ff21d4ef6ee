#pragma once

#include "command_table.h"
#include "command_types.h"

#include <QList>

class CliSession;
class Output;

// call, answer, reject, hangup, mute, camera, switch-camera: one-to-one calls. A call lasts
// longer than one command, so they work only inside the shell, whose run holds the call engine
// (see CallConsole); elsewhere they are refused as a usage error. Each returns the call's state
// as the "call" event shows it; the engine's operations run on without being waited for, and
// what they throw comes out as a "call-error" event.
namespace Commands {

QCoro::Task<CommandResult> call(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> answer(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> reject(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> hangup(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> mute(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> camera(CommandContext &context, ParsedCommand command);
QCoro::Task<CommandResult> switchCamera(CommandContext &context, ParsedCommand command);

} // namespace Commands

namespace CallCommands {

// The rows of the command table for the commands above.
QList<CommandTable::CommandSpec> specs();

// For a shell run: sets up the call engine of the session (incoming calls ring from then on).
// Nothing for other commands.
void attach(const CommandTable::CommandSpec &entry, CliSession &session, Output &out);
// At the end of the run: a call still held is ended (the other party is told) and the media
// released. Nothing when the run has no calls.
void detach(CliSession &session);

} // namespace CallCommands
