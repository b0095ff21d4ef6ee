// ai-key, ai, ai-list, ai-show, ai-delete
#include "ai_commands.h"

#include "cli_session.h"
#include "output.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "platform/preferences.h"
#include "services/ai/ai_chat.h"
#include "services/ai/ai_client.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_key_store.h"
#include "services/ai/ai_model.h"
#include "services/client_services.h"

#include <QTextStream>

#include <cstdio>

namespace Commands {

namespace {

using Json = nlohmann::ordered_json;

// The JSON library does not take a QString, so text goes in as UTF-8.
Json text(const QString &value)
{
    return value.toStdString();
}

CommandResult unknownService(const QString &id)
{
    return CommandResult::usage(QStringLiteral("unknown AI service \"%1\" (one of: %2)")
                                    .arg(id, AIModels::ids().join(QStringLiteral(", "))));
}

CommandResult noConversation(const QString &id)
{
    return CommandResult::failed(QStringLiteral("没有这个对话: ") + id);
}

CommandResult storeFailed(const std::exception &e)
{
    return CommandResult::failed(QStringLiteral("无法读取 AI 对话: ") + errorText(e));
}

// Each command makes its own database object over the profile's documents directory, and keeps it
// in its coroutine frame so that it lives across the awaits.
AIDatabase database(const CommandContext &context)
{
    return AIDatabase(context.session.services().profile().documentsDir());
}

Json conversationJson(const AIConversation &c)
{
    // The ordered JSON type keeps insertion order, so the order of these lines is the order of the
    // printed keys. Times are milliseconds since the epoch: one second past it is 1000.
    Json out;
    out["id"] = text(c.id);
    out["model_id"] = text(c.modelId);
    out["title"] = text(c.title);
    out["created_at"] = c.createdAt.toMSecsSinceEpoch();
    return out;
}

Json messageJson(const AIMessage &m)
{
    Json out;
    out["id"] = text(m.id);
    out["role"] = text(m.role);
    out["content"] = text(m.content);
    out["timestamp"] = m.timestamp.toMSecsSinceEpoch();
    return out;
}

// The name shown for a message's sender.
QString speaker(const AIMessage &m, const std::optional<AIModel> &model)
{
    if (m.role == u"user")
        return QStringLiteral("我");
    // A service that is no longer known has no display name, so the stored role is shown as it is.
    return model ? model->name : m.role;
}

CommandResult listResult(const QString &serviceId, const QList<AIConversation> &conversations)
{
    Json result;
    result["service"] = text(serviceId);
    // Set explicitly so that an empty list prints as [] and not as null.
    result["conversations"] = Json::array();
    QStringList lines;
    for (const AIConversation &c : conversations) {
        result["conversations"].push_back(conversationJson(c));
        lines.append(c.createdAt.toString(QStringLiteral("yyyy/M/d")) + QStringLiteral("  ") + c.id
            + QStringLiteral("  ") + c.title);
    }
    // Only the human output gets this line; the JSON already says it with the empty array.
    if (lines.isEmpty())
        lines.append(QStringLiteral("没有历史对话"));
    return CommandResult::ok(result, lines);
}

CommandResult showResult(const AIConversation &c, const std::optional<AIModel> &model, const QList<AIMessage> &messages)
{
    Json result;
    result["conversation"] = conversationJson(c);
    result["messages"] = Json::array();
    // The heading falls back to the stored model id, so a conversation stays readable when its
    // service can't be found.
    QStringList lines{(model ? model->name : c.modelId) + QStringLiteral("  ") + c.title};
    for (const AIMessage &m : messages) {
        result["messages"].push_back(messageJson(m));
        lines.append(m.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ")
            + speaker(m, model) + QStringLiteral(": ") + m.content);
    }
    return CommandResult::ok(result, lines);
}

// Turns the outcome of a send into what the command reports. Only a reply is a success; a failed
// request still returns the service and conversation in its JSON, so a caller can go on with the
// same conversation.
CommandResult sendResult(const AIModel &model, const QString &conversationId, const AIChat::SendResult &sent)
{
    Json result;
    result["service"] = text(model.id);
    result["conversation"] = text(conversationId);
    switch (sent.outcome) {
    case AIChat::Outcome::Replied:
        result["reply"] = text(sent.text);
        return CommandResult::ok(result, QStringList{sent.text});
    case AIChat::Outcome::NeedsKey:
        return CommandResult::failed(QStringLiteral("没有 %1 的 API Key，请先运行 oskel-cli ai-key %2 KEY")
                                         .arg(model.name, model.id));
    case AIChat::Outcome::Failed:
        result["console"] = text(model.consoleUrl);
        return CommandResult::failed(
            sent.text + u'\n' + model.name + QStringLiteral(" 官方平台：") + model.consoleUrl, result);
    // Leaves the switch for the usage error below, which also gives the function a return on the
    // remaining path.
    case AIChat::Outcome::Ignored:
        break;
    }
    return CommandResult::usage(QStringLiteral("the message is empty"));
}

// The caller decides whether the key was cleared, by whether it was empty after trimming.
CommandResult keySaved(const AIModel &model, bool cleared)
{
    Json result;
    result["service"] = text(model.id);
    const QString line = (cleared ? QStringLiteral("已清除 %1 的 API Key") : QStringLiteral("已保存 %1 的 API Key"))
                             .arg(model.name);
    return CommandResult::ok(result, QStringList{line});
}

CommandResult deleted(const AIConversation &c)
{
    Json result;
    result["deleted"] = text(c.id);
    return CommandResult::ok(result, QStringList{QStringLiteral("已删除对话: ") + c.title});
}

// One line of standard input (the key without putting it on the command line).
QString readLineFromStdin()
{
    // The stream may buffer more than the one line it returns, and that surplus is lost with it,
    // so this suits a run that needs nothing further from standard input.
    QTextStream in(stdin);
    return in.readLine();
}

// Tells the shared coroutine below what to do once the conversation has been found.
enum class StoredAction { Show, Delete };

// ai-show and ai-delete: the conversation must exist.
QCoro::Task<CommandResult> onStoredConversation(CommandContext &context, QString id, StoredAction action)
{
    // The id is a by-value parameter, so it stays valid after aiShow() or aiDelete() has returned
    // the task and its own command is gone.
    AIDatabase db = database(context);
    try {
        const std::optional<AIConversation> conversation = co_await db.findConversation(id);
        if (!conversation)
            co_return noConversation(id);
        if (action == StoredAction::Delete) {
            co_await db.deleteConversation(id);
            // The record was fetched before the deletion, which is why its title can still be
            // reported here.
            co_return deleted(*conversation);
        }
        const QList<AIMessage> messages = co_await db.loadMessages(id);
        // The service is looked up by the id stored with the conversation, since the command line
        // names only the conversation. The result may be empty, and showResult() copes with that.
        co_return showResult(*conversation, AIModels::find(context.session.services().prefs(), conversation->modelId),
            messages);
    } catch (const std::exception &e) {
        co_return storeFailed(e);
    }
}

} // namespace

QCoro::Task<CommandResult> aiKey(CommandContext &context, ParsedCommand command)
{
    ClientServices &services = context.session.services();
    const std::optional<AIModel> model = AIModels::find(services.prefs(), command.args.at(0));
    if (!model)
        co_return unknownService(command.args.at(0));
    QString key = command.args.at(1);
    // A lone "-" is a request to read the key from standard input, which keeps it off the command
    // line. It is tested before trimming, so only the exact word counts.
    if (key == u"-") {
        if (context.inShell)
            co_return CommandResult::usage(QStringLiteral("inside the shell the key is given as a word"));
        key = readLineFromStdin();
    }
    // Covers both sources, the argument and the line read. A key that is empty after this is
    // passed on as such and reported as cleared.
    key = key.trimmed();
    AIKeyStore keys(services.secure());
    try {
        co_await keys.saveKey(model->id, key);
    } catch (const std::exception &e) {
        co_return CommandResult::failed(QStringLiteral("无法保存 API Key: ") + errorText(e));
    }
    // As with a login, the warning matters only outside the shell, where the run ends with this
    // command. It comes after the save, so a failed save does not print it.
    if (context.session.secretsAreTemporary() && !context.inShell)
        context.out.error(QStringLiteral("注意: 没有可用的密钥环，API Key 只在本次运行中有效"));
    co_return keySaved(*model, key.isEmpty());
}

QCoro::Task<CommandResult> ai(CommandContext &context, ParsedCommand command)
{
    ClientServices &services = context.session.services();
    const std::optional<AIModel> model = AIModels::find(services.prefs(), command.args.at(0));
    if (!model)
        co_return unknownService(command.args.at(0));
    // The words after the service are joined again with single spaces: "ai SERVICE hello there"
    // sends "hello there". Runs of spaces survive only inside a quoted argument.
    const QString message = command.args.mid(1).join(u' ').trimmed();
    if (message.isEmpty())
        co_return CommandResult::usage(QStringLiteral("the message is empty"));

    AIDatabase db = database(context);
    // Stays empty unless --conversation is given, and that emptiness is what later marks the
    // conversation as new.
    std::optional<AIConversation> conversation;
    try {
        if (command.has(QStringLiteral("--conversation"))) {
            const QString id = command.option(QStringLiteral("--conversation"));
            // A conversation that belongs to another service is treated as not found, so one
            // service's history is not continued with a different model.
            conversation = co_await db.findConversation(id);
            if (!conversation || conversation->modelId != model->id)
                co_return noConversation(id + QStringLiteral(" (") + model->id + u')');
        }
    } catch (const std::exception &e) {
        co_return storeFailed(e);
    }

    // The chat is handed these objects, so they are declared before it: locals are destroyed in
    // reverse order, and the chat goes first.
    AIKeyStore keys(services.secure());
    QtTimerSource timers;
    SystemClock clock;
    AIClient client(timers);
    AIChat chat(*model, conversation, db, keys, client, clock);
    try {
        // Awaited before send(), so that stored messages are read first; a failure here is
        // reported as a storage error and nothing is sent.
        co_await chat.load();
    } catch (const std::exception &e) {
        co_return storeFailed(e);
    }
    const AIChat::SendResult sent = co_await chat.send(message);
    // Tells the user the id of a conversation just begun, so that --conversation can continue it.
    // JSON output carries the id in its result, and without a key the hint is left out. A failed
    // request still gets it.
    if (!conversation && !context.out.json() && !context.inShell && sent.outcome != AIChat::Outcome::NeedsKey)
        context.out.error(QStringLiteral("对话 ID: ") + chat.conversationId());
    co_return sendResult(*model, chat.conversationId(), sent);
}

QCoro::Task<CommandResult> aiList(CommandContext &context, ParsedCommand command)
{
    const std::optional<AIModel> model = AIModels::find(context.session.services().prefs(), command.args.at(0));
    if (!model)
        co_return unknownService(command.args.at(0));
    AIDatabase db = database(context);
    try {
        // Listed under the id of the service that was found, not under the word typed.
        const QList<AIConversation> conversations = co_await db.loadConversations(model->id);
        co_return listResult(model->id, conversations);
    } catch (const std::exception &e) {
        co_return storeFailed(e);
    }
}

QCoro::Task<CommandResult> aiShow(CommandContext &context, ParsedCommand command)
{
    return onStoredConversation(context, command.args.at(0), StoredAction::Show);
}

QCoro::Task<CommandResult> aiDelete(CommandContext &context, ParsedCommand command)
{
    return onStoredConversation(context, command.args.at(0), StoredAction::Delete);
}

} // namespace Commands

QList<CommandTable::CommandSpec> AiCommands::specs()
{
    using CommandTable::CommandSpec;
    using CommandTable::OptionSpec;
    // The commands work on the local profile, so the table asks for no login.
    const auto nothing = CommandTable::Needs::Nothing;
    const OptionSpec conversation{QStringLiteral("--conversation"), OptionSpec::Value::Text, QStringLiteral("ID"),
        QStringLiteral("continue that stored conversation (ai-list shows the ids)")};
    // The two numbers in each row are the least and the most arguments. The handlers index args
    // without checking, so the minimum must cover the highest index they use: ai-key reads args 0
    // and 1, hence 2. The -1 leaves the upper end open for ai, whose words are joined.
    return {
        {QStringLiteral("ai-key"), QStringLiteral("SERVICE KEY"),
            QStringLiteral("store the API key of an AI service (KEY - reads it from standard input)"), 2, 2, false, {},
            nothing, &Commands::aiKey},
        {QStringLiteral("ai"), QStringLiteral("SERVICE TEXT"),
            QStringLiteral("send a message to an AI service and print its reply (a new conversation unless "
                           "--conversation)"),
            2, -1, false, {conversation}, nothing, &Commands::ai},
        {QStringLiteral("ai-list"), QStringLiteral("SERVICE"),
            QStringLiteral("the stored conversations with an AI service, newest first"), 1, 1, false, {}, nothing,
            &Commands::aiList},
        {QStringLiteral("ai-show"), QStringLiteral("CONVERSATION_ID"),
            QStringLiteral("the messages of a stored AI conversation, oldest first"), 1, 1, false, {}, nothing,
            &Commands::aiShow},
        {QStringLiteral("ai-delete"), QStringLiteral("CONVERSATION_ID"),
            QStringLiteral("delete a stored AI conversation and its messages"), 1, 1, false, {}, nothing,
            &Commands::aiDelete},
    };
}
