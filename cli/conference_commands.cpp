// conf-start, conf-join, conf-decline, conf-leave, conf-rejoin
#include "conference_commands.h"

#include "call_console.h"
#include "cli_session.h"
#include "conference_console.h"
#include "shell_engine.h"

#include "services/calls/conference_service.h"
#include "services/chat/chat_service.h"

namespace {

using Json = nlohmann::ordered_json;

using Conferences = ShellEngine<ConferenceConsole>;

// Each conf- handler starts here. A set refusal is returned as it stands, and only when there is
// none may console and engine be dereferenced.
Conferences conferencesOf(const CommandContext &context)
{
    return Conferences::of(context,
        QStringLiteral("conferences are only available inside the shell (oskel-cli shell), which holds them"),
        QStringLiteral("会议不可用: "));
}

// Builds the line for people from the state name, followed by the group id when there is one:
// group "g1" adds " g1". The is_string test is needed because "group" is JSON null without a
// conference, and missing when the console has no engine.
CommandResult stateResult(const ConferenceConsole &console)
{
    const Json state = console.state();
    QString line = QString::fromStdString(state.value("state", std::string()));
    if (state.value("group", Json()).is_string())
        line += u' ' + QString::fromStdString(state.at("group").get<std::string>());
    return CommandResult::ok(state, QStringList{line});
}

// For commands that were worded correctly but came at the wrong moment. The result is a failure
// (exit code 1), not a usage error, and still carries the current state as JSON.
CommandResult refused(const ConferenceConsole &console, const QString &error)
{
    return CommandResult::failed(error, console.state());
}

// Tests for a group id instead of ConferenceState::Active, so a conference that has its group but
// is not active still counts as running and can be left or rejoined.
bool running(const ConferenceService &engine)
{
    return engine.groupId().has_value();
}

CommandResult noInvitation(const ConferenceConsole &console)
{
    return refused(console, QStringLiteral("没有会议邀请"));
}

CommandResult noConference(const ConferenceConsole &console)
{
    return refused(console, QStringLiteral("没有会议"));
}

} // namespace

namespace Commands {

// Checks the group, the idle state and the connection first, then waits for the ICE servers, then
// checks again what may have changed during the wait. The conference itself is started without
// being awaited.
QCoro::Task<CommandResult> confStart(CommandContext &context, ParsedCommand command)
{
    const Conferences c = conferencesOf(context);
    if (c.refusal)
        co_return *c.refusal;
    ChatService &chat = context.session.chat();
    const QString groupId = command.args.at(0).trimmed();
    const ChatGroup *group = chat.group(groupId);
    // An unknown group id counts as a wrong argument, hence a usage error (exit code 2).
    if (!group)
        co_return CommandResult::usage(QStringLiteral("conf-start needs the id of one of your groups"));
    if (c.engine->conferenceState() != ConferenceState::Idle)
        co_return refused(*c.console, QStringLiteral("已在会议中"));
    // The table row asks for a session only, so the connection is tested here.
    if (!chat.isConnected())
        co_return CommandResult::failed(QStringLiteral("无法连接服务器"));
    // Copied before the suspension below, because the group pointer belongs to the chat service
    // and may no longer be valid afterwards.
    const QString name = group->name;
    // The console can be destroyed while this coroutine is suspended. The QPointer then turns
    // null, and c.engine, which the console owns, must not be touched either.
    QPointer<ConferenceConsole> console(c.console);
    // Hands the ICE configuration to the engine, so it has to come before startConference.
    co_await console->ready();
    if (!console)
        co_return CommandResult::failed(QStringLiteral("会议不可用"));
    // Repeated because another conference may have begun while ready() was suspended.
    if (c.engine->conferenceState() != ConferenceState::Idle)
        co_return refused(*console, QStringLiteral("已在会议中"));
    const ConferenceMode mode = command.has(QStringLiteral("--voice")) ? ConferenceMode::Audio : ConferenceMode::Video;
    // A QCoro task runs at once up to its first suspension, so the state returned next shows what
    // the engine set by then. Later changes arrive as "conference" events.
    console->calls().runDetached(c.engine->startConference(groupId, name, mode), "Conference start");
    co_return stateResult(*console);
}

// Takes no words: group, name and mode all come from the pending invitation.
QCoro::Task<CommandResult> confJoin(CommandContext &context, ParsedCommand)
{
    const Conferences c = conferencesOf(context);
    if (c.refusal)
        co_return *c.refusal;
    if (!c.engine->pendingInviteGroupId())
        co_return noInvitation(*c.console);
    QPointer<ConferenceConsole> console(c.console);
    co_await console->ready();
    if (!console)
        co_return CommandResult::failed(QStringLiteral("会议不可用"));
    // Bound only after the null check, since the engine lives no longer than its console.
    ConferenceService &engine = *c.engine;
    // The invitation may have gone during the wait, and the group id is dereferenced below.
    if (!engine.pendingInviteGroupId())
        co_return noInvitation(*console);
    const ConferenceMode mode = engine.pendingInviteMode();
    // An invitation without a group name gets a generic title that matches its mode.
    const QString name = engine.pendingInviteGroupName().value_or(
        mode == ConferenceMode::Audio ? QStringLiteral("语音会议") : QStringLiteral("视频会议"));
    console->calls().runDetached(engine.joinConference(*engine.pendingInviteGroupId(), name, mode), "Conference join");
    co_return stateResult(*console);
}

// Nothing is awaited here, so a single check is enough and the pointers in c stay valid to the
// end.
QCoro::Task<CommandResult> confDecline(CommandContext &context, ParsedCommand)
{
    const Conferences c = conferencesOf(context);
    if (c.refusal)
        co_return *c.refusal;
    if (!c.engine->pendingInviteGroupId())
        co_return noInvitation(*c.console);
    c.engine->declineInvite();
    co_return stateResult(*c.console);
}

QCoro::Task<CommandResult> confLeave(CommandContext &context, ParsedCommand)
{
    const Conferences c = conferencesOf(context);
    if (c.refusal)
        co_return *c.refusal;
    if (!running(*c.engine))
        co_return noConference(*c.console);
    // Called directly, not as a detached task, so the state returned is read after the call has
    // finished.
    c.engine->leaveConference();
    co_return stateResult(*c.console);
}

// Needs a running conference, not an invitation. The reconnection goes on in the background after
// the result is returned.
QCoro::Task<CommandResult> confRejoin(CommandContext &context, ParsedCommand)
{
    const Conferences c = conferencesOf(context);
    if (c.refusal)
        co_return *c.refusal;
    if (!running(*c.engine))
        co_return noConference(*c.console);
    c.console->calls().runDetached(c.engine->rejoinConference(), "Conference rejoin");
    co_return stateResult(*c.console);
}

} // namespace Commands

// The values in each row follow the field order of CommandSpec. The two numbers are minArgs and
// maxArgs: 1, 1 makes the group id of conf-start mandatory, 0, 0 allows no words. The last field,
// loop, keeps its default of false.
QList<CommandTable::CommandSpec> ConferenceCommands::specs()
{
    using CommandTable::OptionSpec;
    const auto session = CommandTable::Needs::Session;
    // A flag without a value: confStart only asks whether it is present, and its absence selects
    // video.
    const OptionSpec voice{QStringLiteral("--voice"), OptionSpec::Value::Flag, QString(),
        QStringLiteral("a voice conference (a video conference without it)")};
    return {
        {QStringLiteral("conf-start"), QStringLiteral("GROUP_ID"),
            QStringLiteral("start a conference in a group (shell only; events \"conference\" and, while active, "
                           "\"conf-media\")"),
            1, 1, false, {voice}, session, &Commands::confStart},
        {QStringLiteral("conf-join"), QString(), QStringLiteral("join the conference of the pending invitation (shell only)"),
            0, 0, false, {}, session, &Commands::confJoin},
        {QStringLiteral("conf-decline"), QString(), QStringLiteral("decline the pending conference invitation (shell only)"),
            0, 0, false, {}, session, &Commands::confDecline},
        {QStringLiteral("conf-leave"), QString(), QStringLiteral("leave the conference (shell only)"), 0, 0, false, {},
            session, &Commands::confLeave},
        {QStringLiteral("conf-rejoin"), QString(),
            QStringLiteral("connect to the conference's members again (shell only)"), 0, 0, false, {}, session,
            &Commands::confRejoin},
    };
}

void ConferenceCommands::attach(const CommandTable::CommandSpec &entry, CliSession &session, Output &out)
{
    CallConsole *calls = CallConsole::of(session);
    // Without a CallConsole nothing is created, and a second call for the same session does
    // nothing because of() finds the first console. The new object is not leaked: its constructor
    // makes the CallConsole its QObject parent, which deletes it.
    if (entry.name == QLatin1String("shell") && calls && !ConferenceConsole::of(session))
        new ConferenceConsole(session, out, *calls);
}

void ConferenceCommands::detach(CliSession &session)
{
    // Only shuts the console down. The object remains until its parent CallConsole is destroyed.
    if (ConferenceConsole *console = ConferenceConsole::of(session))
        console->shutdown();
}

// Flips the camera when camera is true, otherwise the microphone mute. An empty result means that
// nothing was toggled: not in the shell, no console, no engine or no running conference.
std::optional<CommandResult> ConferenceCommands::toggled(const CommandContext &context, bool camera)
{
    ConferenceConsole *console = context.inShell ? ConferenceConsole::of(context.session) : nullptr;
    ConferenceService *engine = console ? console->engine() : nullptr;
    if (!engine || !running(*engine))
        return std::nullopt;
    if (camera)
        engine->toggleCamera();
    else
        engine->toggleMute();
    return stateResult(*console);
}
