/*
 * Runs a command of the table once its needs are met. runWords() finds the entry for a list of
 * words, parses the rest and hands over to run(), which checks login and relay before it awaits
 * the handler. Refusals come back as a CommandResult, so a caller can print them like any other
 * outcome.
 */
#include "command_runner.h"

#include "cli_session.h"

namespace CommandRunner {

namespace {

nlohmann::ordered_json helpObject(const QString &text)
{
    nlohmann::ordered_json object;
    object["help"] = text.toStdString();
    return object;
}

} // namespace

QCoro::Task<CommandResult> run(CommandContext &context, const CommandTable::CommandSpec &entry, ParsedCommand command)
{
    using Needs = CommandTable::Needs;
    if (entry.needs != Needs::Nothing && !context.session.isLoggedIn())
        co_return CommandResult::failed(QStringLiteral("未登录，请先登录 (login USER PASS)"));
    // Inside the shell the handler starts without this wait, so it may find the link down.
    if (entry.needs == Needs::Relay && !context.inShell) {
        if (const std::optional<QString> error = co_await context.session.connectRelay())
            co_return CommandResult::failed(*error);
    }
    co_return co_await entry.handler(context, std::move(command));
}

// commandName must not be null, as it is written first. An empty list gives an empty name through
// value(0), not an access out of range.
QCoro::Task<CommandResult> runWords(CommandContext &context, QStringList words, QString *commandName)
{
    *commandName = words.value(0);
    const CommandTable::CommandSpec *entry = CommandTable::find(words.value(0));
    if (!entry)
        co_return CommandResult::usage(QStringLiteral("unknown command \"%1\" (see --help)").arg(words.value(0)));
    if (entry->loop && context.inShell)
        co_return CommandResult::usage(QStringLiteral("%1 is not available inside the shell").arg(entry->name));
    const CommandTable::Parse parse = CommandTable::parseArguments(*entry, words.mid(1));
    if (!parse.command)
        co_return CommandResult::usage(parse.error);
    if (parse.command->help) {
        const QString help = CommandTable::commandHelp(*entry);
        co_return CommandResult::ok(helpObject(help), {help});
    }
    co_return co_await run(context, *entry, *parse.command);
}

} // namespace CommandRunner
