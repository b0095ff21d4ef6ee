// call, answer, reject, hangup, mute, camera, switch-camera
#include "call_commands.h"

#include "core/error_text.h"
#include "call_console.h"
#include "conference_commands.h"
#include "cli_session.h"

#include "shell_engine.h"

#include "services/auth_service.h"
#include "services/calls/call_signaling.h"
#include "services/chat/chat_service.h"
#include "services/calls/webrtc_service.h"

namespace {

using Json = nlohmann::ordered_json;

using Calls = ShellEngine<CallConsole>;

// Finds the call engine and console held by the shell. Callers must test refusal first and return
// it, and touch console or engine only when it is empty.
Calls callsOf(const CommandContext &context)
{
    return Calls::of(context,
        QStringLiteral("calls are only available inside the shell (oskel-cli shell), which holds the call"),
        QStringLiteral("通话不可用: "));
}

QString humanLine(const Json &state)
{
    // The remote may be absent or null, so it is appended only when it is a string: state
    // "ringing" with remote "u1" gives "ringing u1", without a remote just "ringing".
    QString line = QString::fromStdString(state.value("state", std::string()));
    const Json remote = state.value("remote", Json());
    if (remote.is_string())
        line += u' ' + QString::fromStdString(remote.get<std::string>());
    return line;
}

CommandResult stateResult(const CallConsole &console)
{
    const Json state = console.state();
    return CommandResult::ok(state, QStringList{humanLine(state)});
}

// Sends the current state along with the error, so a script sees what the call is doing without a
// second command.
CommandResult refused(const CallConsole &console, const QString &error)
{
    return CommandResult::failed(error, console.state());
}

// True only for an incoming call that still rings. Our own outgoing call can ring too, and
// isCaller() keeps that from being answered or rejected.
bool ringingHere(const WebRTCService &engine)
{
    return engine.remoteUserId() && engine.callState() == CallState::Ringing && !engine.isCaller();
}

CommandResult noIncomingCall(const CallConsole &console)
{
    return refused(console, QStringLiteral("没有来电"));
}

CommandResult noCall(const CallConsole &console)
{
    return refused(console, QStringLiteral("没有通话"));
}

CommandResult busy(const CallConsole &console)
{
    return refused(console, QStringLiteral("已在通话中"));
}

using Toggle = void (WebRTCService::*)();

// mute, camera: only while a call or a conference is held (the end of either sets both back).
CommandResult toggled(const CommandContext &context, Toggle toggle)
{
    // While a conference runs they act on it.
    if (std::optional<CommandResult> conference = ConferenceCommands::toggled(context, toggle == &WebRTCService::toggleCamera))
        return *conference;
    const Calls calls = callsOf(context);
    if (calls.refusal)
        return *calls.refusal;
    // Checked before the toggle, so that mute or camera typed without a call changes nothing.
    if (!calls.engine->remoteUserId())
        return noCall(*calls.console);
    (calls.engine->*toggle)();
    return stateResult(*calls.console);
}

// Both flags are readings of the front camera. Going from true to false gives switched = true and
// front_camera = false; equal readings mean there was no other camera, which is still reported as
// a success.
CommandResult switched(const CallConsole &console, bool before, bool after)
{
    Json state = console.state();
    state["switched"] = before != after;
    state["front_camera"] = after;
    return CommandResult::ok(state, QStringList{after == before ? QStringLiteral("no camera to switch")
                                                                : QStringLiteral("camera switched")});
}

} // namespace

namespace Commands {

QCoro::Task<CommandResult> call(CommandContext &context, ParsedCommand command)
{
    const Calls calls = callsOf(context);
    if (calls.refusal)
        co_return *calls.refusal;
    CallConsole &console = *calls.console;
    WebRTCService &engine = *calls.engine;
    const QString peer = command.args.at(0).trimmed();
    // The user's own id is refused here, as is one that is blank after trimming, so neither
    // reaches the engine.
    if (peer.isEmpty() || peer == context.session.auth().userId().value_or(QString()))
        co_return CommandResult::usage(QStringLiteral("call needs the id of another user"));
    // Tested here so that a busy user is told at once, and again after the wait below, because the
    // engine can change while this coroutine is suspended.
    if (engine.remoteUserId())
        co_return busy(console);
    ChatService &chat = context.session.chat();
    if (!chat.isConnected())
        co_return CommandResult::failed(QStringLiteral("无法连接服务器"));
    co_await console.ready();
    // An invitation may have come in meanwhile.
    if (engine.remoteUserId())
        co_return busy(console);
    const QString name = peerDisplayName(chat.contact(peer), peer);
    // The call is started but not awaited: the command returns the state of this moment, and does
    // not wait for the other side to pick up.
    console.runDetached(engine.startCall(peer, name, command.has(QStringLiteral("--video"))), "Call");
    co_return stateResult(console);
}

QCoro::Task<CommandResult> answer(CommandContext &context, ParsedCommand)
{
    const Calls calls = callsOf(context);
    if (calls.refusal)
        co_return *calls.refusal;
    CallConsole &console = *calls.console;
    WebRTCService &engine = *calls.engine;
    if (!ringingHere(engine))
        co_return noIncomingCall(console);
    co_await console.ready();
    // The caller may have given up meanwhile.
    if (!ringingHere(engine))
        co_return noIncomingCall(console);
    // Dereferencing is sound only because ringingHere() has just confirmed a remote user, with no
    // suspension in between. The id is copied so that it does not depend on the engine's later
    // state.
    const QString caller = *engine.remoteUserId();
    // Answers with the type the caller chose, so there is no --video option here. Like call(), it
    // does not wait for the connection.
    console.runDetached(engine.answerCall(caller, engine.callType() == CallType::Video), "Answer");
    co_return stateResult(console);
}

QCoro::Task<CommandResult> reject(CommandContext &context, ParsedCommand)
{
    const Calls calls = callsOf(context);
    if (calls.refusal)
        co_return *calls.refusal;
    if (!ringingHere(*calls.engine))
        co_return noIncomingCall(*calls.console);
    calls.engine->rejectCall();
    co_return stateResult(*calls.console);
}

QCoro::Task<CommandResult> hangup(CommandContext &context, ParsedCommand)
{
    const Calls calls = callsOf(context);
    if (calls.refusal)
        co_return *calls.refusal;
    // Needs only a remote user, not a connected call, so it also ends one that is still ringing,
    // whichever side began it.
    if (!calls.engine->remoteUserId())
        co_return noCall(*calls.console);
    calls.engine->endCall();
    co_return stateResult(*calls.console);
}

QCoro::Task<CommandResult> mute(CommandContext &context, ParsedCommand)
{
    co_return toggled(context, &WebRTCService::toggleMute);
}

QCoro::Task<CommandResult> camera(CommandContext &context, ParsedCommand)
{
    co_return toggled(context, &WebRTCService::toggleCamera);
}

QCoro::Task<CommandResult> switchCamera(CommandContext &context, ParsedCommand)
{
    const Calls calls = callsOf(context);
    if (calls.refusal)
        co_return *calls.refusal;
    // The shell may take the console down while the camera is being switched. This pointer then
    // becomes null, which a plain one would not show.
    QPointer<CallConsole> console(calls.console);
    WebRTCService &engine = *calls.engine;
    if (!engine.remoteUserId())
        co_return noCall(*console);
    // Read before the switch, since comparing it with the later value is the only way the result
    // can tell whether anything moved.
    const bool before = engine.isFrontCamera();
    try {
        co_await engine.switchCamera();
    } catch (const std::exception &e) {
        co_return CommandResult::failed(QStringLiteral("无法切换摄像头: ") + errorText(e));
    }
    // Must come before the console is used again. The error path above does not touch the console,
    // so it needs no such check.
    if (!console)
        co_return CommandResult::failed(QStringLiteral("通话已结束"));
    co_return switched(*console, before, engine.isFrontCamera());
}

} // namespace Commands

QList<CommandTable::CommandSpec> CallCommands::specs()
{
    using CommandTable::CommandSpec;
    using CommandTable::OptionSpec;
    // A call runs over the logged-in user's connection, so these rows ask for a session, unlike
    // those of the AI commands.
    const auto session = CommandTable::Needs::Session;
    const OptionSpec video{QStringLiteral("--video"), OptionSpec::Value::Flag, QString(),
        QStringLiteral("a video call (a voice call without it)")};
    // The argument limits protect the handlers: call has exactly one, which it reads without
    // checking, and the others take none.
    return {
        {QStringLiteral("call"), QStringLiteral("ID"),
            QStringLiteral("call a user (shell only; events \"call\" and, while connected, \"call-media\")"), 1, 1,
            false, {video}, session, &Commands::call},
        {QStringLiteral("answer"), QString(), QStringLiteral("answer the incoming call (shell only)"), 0, 0, false, {},
            session, &Commands::answer},
        {QStringLiteral("reject"), QString(), QStringLiteral("decline the incoming call (shell only)"), 0, 0, false,
            {}, session, &Commands::reject},
        {QStringLiteral("hangup"), QString(), QStringLiteral("end the call (shell only)"), 0, 0, false, {}, session,
            &Commands::hangup},
        {QStringLiteral("mute"), QString(), QStringLiteral("turn the microphone off or on again (shell only)"), 0, 0,
            false, {}, session, &Commands::mute},
        {QStringLiteral("camera"), QString(), QStringLiteral("turn the camera off or on again (shell only)"), 0, 0,
            false, {}, session, &Commands::camera},
        {QStringLiteral("switch-camera"), QString(),
            QStringLiteral("move to the next camera of a video call (shell only)"), 0, 0, false, {}, session,
            &Commands::switchCamera},
    };
}

// Only the shell gets a console, and at most one per session. The pointer is not kept here:
// detach() finds the console again through the session.
void CallCommands::attach(const CommandTable::CommandSpec &entry, CliSession &session, Output &out)
{
    if (entry.name == QLatin1String("shell") && !CallConsole::of(session))
        new CallConsole(session, out);
}

void CallCommands::detach(CliSession &session)
{
    // Does nothing when the session has no console, so it can follow a command that never made
    // one.
    if (CallConsole *console = CallConsole::of(session))
        console->shutdown();
}
