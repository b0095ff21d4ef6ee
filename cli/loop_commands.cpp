// listen, shell
#include "cli_session.h"
#include "command_runner.h"
#include "commands.h"
#include "delivery_tracker.h"
#include "output.h"
#include "shell_words.h"
#include "stdin_lines.h"
#include "stop_signals.h"
#include "wait_until.h"

#include "services/chat/chat_service.h"

#include <QDeadlineTimer>

namespace Commands {

namespace {

// The limit of one wait, not of the command: the loops below test their conditions and wait again
// when it runs out.
constexpr std::chrono::hours kLongWait{24};

// Builds a separate context with the shell flag set, so the caller's context keeps its own. The
// flag makes sends return without waiting for the server and keeps an open conversation open.
CommandContext inShell(CommandContext &context)
{
    CommandContext shellContext{context.session, context.out, context.stop};
    shellContext.inShell = true;
    return shellContext;
}

// Runs one line of the shell and prints its result line (nothing for a blank or "#" line).
QCoro::Task<> runLine(CommandContext &context, QString line)
{
    const ShellWords::Split split = ShellWords::split(line);
    if (!split.words) {
        // A line that cannot be split has no command name yet, so its result is printed under an
        // empty one. The shell then goes on with the next line.
        context.out.result(QString(), CommandResult::usage(split.error));
        co_return;
    }
    if (split.words->isEmpty())
        co_return;
    QString name;
    const CommandResult result = co_await CommandRunner::runWords(context, *split.words, &name);
    context.out.result(name, result);
}

} // namespace

QCoro::Task<CommandResult> listen(CommandContext &context, ParsedCommand command)
{
    if (const std::optional<QString> error = co_await context.session.connectRelay())
        co_return CommandResult::failed(*error);

    StopSignals &stop = context.stop;
    const bool bounded = command.has(QStringLiteral("--seconds"));
    // The option is in seconds and the timer takes milliseconds: 30 becomes 30000.
    const QDeadlineTimer deadline = bounded
        ? QDeadlineTimer(command.option(QStringLiteral("--seconds")).toLongLong() * 1000)
        : QDeadlineTimer(QDeadlineTimer::Forever);
    const std::function<bool()> stopped = [&stop] { return stop.stopRequested(); };
    while (!stop.stopRequested() && !deadline.hasExpired()) {
        // A timer that runs forever reports -1 as its remaining time, which is no usable wait, so
        // the unbounded case takes the long wait instead.
        const auto wait = bounded ? std::chrono::milliseconds(deadline.remainingTime())
                                  : std::chrono::milliseconds(kLongWait);
        co_await waitUntil(&stop, &StopSignals::stop, stopped, wait);
    }
    co_return CommandResult::silent(0);
}

QCoro::Task<CommandResult> shell(CommandContext &context, ParsedCommand)
{
    context.out.setErrorsToStderr(false);
    StdinLines input;
    StopSignals &stop = context.stop;
    // The loop below waits on the input's signal alone. Passing the stop signal on to it lets a
    // stop end that wait too.
    QObject::connect(&stop, &StopSignals::stop, &input, &StdinLines::available);

    CommandContext shellContext = inShell(context);
    const std::function<bool()> inputOrStop = [&] { return input.hasLine() || input.atEnd() || stop.stopRequested(); };
    while (!stop.stopRequested()) {
        // Lines are taken before the end of input is tested, so those already read still run when
        // the input closes. Each command is awaited before the next line is taken, which keeps
        // them in order.
        if (input.hasLine()) {
            const QString line = input.takeLine();
            co_await runLine(shellContext, line);
            continue;
        }
        if (input.atEnd())
            break;
        co_await waitUntil(&input, &StdinLines::available, inputOrStop, kLongWait);
    }
    // What this shell sent is given its chance to be acknowledged, as a single send is.
    if (!stop.stopRequested())
        co_await context.session.deliveries().waitForAll(CliSession::kRelayWait);
    co_return CommandResult::silent(0);
}

} // namespace Commands
