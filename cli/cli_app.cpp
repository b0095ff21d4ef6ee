/*
 * Takes one run of the program from its arguments to its exit status. Help and usage errors are
 * settled first, so they never open a profile. After that the session is opened, the event sources
 * of a looping command are attached, the stored data is awaited, and the command is run. The way
 * out goes in reverse: result line, conferences, calls, then the session.
 */
#include "cli_app.h"

#include "call_commands.h"
#include "cli_session.h"
#include "command_runner.h"
#include "conference_commands.h"
#include "command_table.h"
#include "event_printer.h"
#include "global_options.h"

#include "core/logging.h"

CliApp::CliApp(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
{
}

CliApp::~CliApp()
{
    // The printer watches the session's chat service: it goes first.
    m_events.reset();
    m_session.reset();
}

QCoro::Task<int> CliApp::run()
{
    GlobalOptions options;
    try {
        options = GlobalOptions::parse(m_arguments);
    } catch (const UsageError &e) {
        // setJson() has not run yet, because the options that would ask for JSON could not be
        // read.
        m_out.error(e.text() + QStringLiteral("\n(oskel-cli --help shows the usage)"));
        co_return 2;
    }
    if (options.command.isEmpty() || options.command == QLatin1String("help")) {
        // value(0) gives an empty string when no word follows; a name that is not found leads to
        // the program help.
        const CommandTable::CommandSpec *about = CommandTable::find(options.commandArgs.value(0));
        const QString help = about ? CommandTable::commandHelp(*about) : CommandTable::programHelp();
        // Running with no command and no --help counts as a usage error: the same text goes out
        // through error(), with status 2.
        const bool asked = options.help || !options.command.isEmpty();
        asked ? m_out.text(help.trimmed()) : m_out.error(help.trimmed());
        co_return asked ? 0 : 2;
    }
    const CommandTable::CommandSpec *entry = CommandTable::find(options.command);
    // Has to precede the first result line. Looping commands get JSON even without --json.
    m_out.setJson(options.json || (entry && entry->loop));
    if (!entry) {
        m_out.result(options.command, CommandResult::usage(
            QStringLiteral("unknown command \"%1\" (oskel-cli --help lists them)").arg(options.command)));
        co_return 2;
    }
    const CommandTable::Parse parse = CommandTable::parseArguments(*entry, options.commandArgs);
    if (!parse.command) {
        m_out.result(entry->name, CommandResult::usage(parse.error));
        co_return 2;
    }
    if (options.help || parse.command->help) {
        m_out.text(CommandTable::commandHelp(*entry).trimmed());
        co_return 0;
    }

    oskel::logging::setStderrEnabled(options.verbose);
    QString error;
    m_session = CliSession::open(options.profile, options.server, &error);
    if (!m_session) {
        m_out.result(entry->name, CommandResult::failed(error));
        co_return 1;
    }
    // Listen and shell print what happens from the start: the relay may already deliver while
    // the stored data is still loading.
    if (entry->loop) {
        m_events = std::make_unique<EventPrinter>(m_session->chat(), m_out);
        m_session->keepConnected();
        CallCommands::attach(*entry, *m_session, m_out);
        ConferenceCommands::attach(*entry, *m_session, m_out);
    }
    co_await m_session->ready();
    CommandContext context{*m_session, m_out, m_stop};
    const CommandResult result = co_await CommandRunner::run(context, *entry, *parse.command);
    m_out.result(entry->name, result);
    // Conferences share the console's media platform, so they go first. Both precede close(),
    // which disconnects the chat service the call engine was initialized with.
    ConferenceCommands::detach(*m_session);
    CallCommands::detach(*m_session);
    co_await m_session->close();
    co_return result.exitCode();
}
