// register, login, logout, whoami, lookup
#include "cli_session.h"
#include "commands.h"
#include "human_text.h"
#include "json_forms.h"
#include "output.h"

#include "services/auth_service.h"
#include "services/chat/chat_actions.h"

namespace Commands {

namespace {

// Shared by enter() and lookup(), which both stop here before they ask the server anything.
const QString kNoServer = QStringLiteral("未设置服务器 (--server HOST[:PORT])");

// Builds the JSON and the human line from the session as it stands now, so it must run after the
// login has succeeded. A missing id or name becomes an empty string.
CommandResult sessionResult(const CliSession &session, const QString &human)
{
    const QString id = session.auth().userId().value_or(QString());
    const QString name = session.auth().username().value_or(QString());
    return CommandResult::ok(JsonForms::session(id, name), {human + name + QStringLiteral(" (") + id + u')'});
}

// Skipped inside the shell, where later commands still run in the same process and can use the
// login.
void warnIfTemporary(CommandContext &context)
{
    if (context.session.secretsAreTemporary() && !context.inShell)
        context.out.error(QStringLiteral("注意: 没有可用的密钥环，登录状态只在本次运行中有效"));
}

enum class Account { Register, Login };

// The command is taken by value so that the coroutine keeps its own copy while suspended; the
// context is a reference and must outlive the task.
QCoro::Task<CommandResult> enter(CommandContext &context, ParsedCommand command, Account kind)
{
    CliSession &session = context.session;
    if (!session.hasServer())
        co_return CommandResult::failed(kNoServer);
    // Trimmed before the comparison below, so " ann " counts as the same user as "ann" and renews
    // the session instead of logging out first.
    const QString user = command.args.at(0).trimmed();
    const QString password = command.args.at(1).trimmed();
    // Another account's session ends before a new one begins, as with the desktop's login
    // screen; logging in again as the same user only renews the session (and a failure keeps it).
    if (session.isLoggedIn() && (kind == Account::Register || session.auth().username() != user))
        co_await session.auth().logout();
    // Empty means success; otherwise it holds the text shown to the user as the reason.
    std::optional<QString> refusal;
    if (kind == Account::Register)
        refusal = co_await session.auth().registerUser(user, password);
    else
        refusal = co_await session.auth().login(user, password);
    if (refusal)
        co_return CommandResult::failed(*refusal);
    warnIfTemporary(context);
    co_return sessionResult(session, kind == Account::Register ? QStringLiteral("已注册并登录: ")
                                                               : QStringLiteral("已登录: "));
}

} // namespace

QCoro::Task<CommandResult> registerUser(CommandContext &context, ParsedCommand command)
{
    return enter(context, std::move(command), Account::Register);
}

QCoro::Task<CommandResult> login(CommandContext &context, ParsedCommand command)
{
    return enter(context, std::move(command), Account::Login);
}

// Does not ask whether anyone is logged in: the answer is the same empty object either way.
QCoro::Task<CommandResult> logout(CommandContext &context, ParsedCommand)
{
    co_await context.session.auth().logout();
    co_return CommandResult::ok(nlohmann::ordered_json::object(), {QStringLiteral("已退出登录")});
}

QCoro::Task<CommandResult> whoami(CommandContext &context, ParsedCommand)
{
    // An empty prefix leaves just "name (id)" as the human line.
    co_return sessionResult(context.session, QString());
}

QCoro::Task<CommandResult> lookup(CommandContext &context, ParsedCommand command)
{
    if (!context.session.hasServer())
        co_return CommandResult::failed(kNoServer);
    // The argument may be a name or an id; the search accepts both.
    const std::optional<ChatUser> user =
        co_await ChatActions::findUserByNameOrId(context.session.auth(), command.args.at(0));
    if (!user)
        co_return CommandResult::failed(QStringLiteral("用户未找到"));
    co_return CommandResult::ok(JsonForms::user(*user), {HumanText::user(*user)});
}

} // namespace Commands
