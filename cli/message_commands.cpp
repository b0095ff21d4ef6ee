// send, send-group, open, typing, history, delete-message
#include "cli_session.h"
#include "core/error_text.h"
#include "commands.h"
#include "delivery_tracker.h"
#include "human_text.h"
#include "json_forms.h"
#include "message_result.h"

#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"

namespace Commands {

namespace {

using Json = nlohmann::ordered_json;

// Builds the outgoing message. For a group the same id goes into both the recipient and groupId,
// and groupId stays unset for a direct message.
OutgoingMessage textMessage(const QString &to, const QString &text, bool isGroup)
{
    OutgoingMessage message;
    message.to = to;
    message.content = text;
    if (isGroup)
        message.groupId = to;
    return message;
}

Json conversationObject(const QString &id)
{
    Json object;
    object["conversation"] = id.toStdString();
    return object;
}

Json idObject(const QString &id)
{
    Json object;
    object["id"] = id.toStdString();
    return object;
}

// The shared path of send and send-group: trim and check the text, open the conversation if
// needed, post, then report through MessageResult::sent(). The caller states whether the id is a
// group; it is not looked up here.
QCoro::Task<CommandResult> sendText(CommandContext &context, ParsedCommand command, bool isGroup)
{
    const QString id = command.args.at(0);
    // As the chat screen: the text is sent trimmed, and an empty one not at all.
    const QString text = command.args.at(1).trimmed();
    // The test follows the trimming, so a text of "   " is refused as well, before a conversation
    // is opened.
    if (text.isEmpty())
        co_return CommandResult::usage(QStringLiteral("the message is empty"));
    ChatService &chat = context.session.chat();
    // In the shell the conversation stays open between messages, as on the screen.
    if (!context.inShell || chat.activeChatId() != id)
        co_await ChatActions::openConversation(chat, id, isGroup);
    ChatMessage message;
    try {
        // Only a refusal is turned into a failed result here; any other exception leaves through
        // the task to whoever awaits it.
        message = co_await chat.postMessage(textMessage(id, text, isGroup));
    } catch (const MessageRefused &e) {
        co_return CommandResult::failed(errorText(e));
    }
    co_return co_await MessageResult::sent(context, message);
}

} // namespace

QCoro::Task<CommandResult> send(CommandContext &context, ParsedCommand command)
{
    // This returns the task of sendText() without being a coroutine itself. The command is moved
    // into that task's own parameter, while the context is held by reference and must live until
    // the task is done.
    return sendText(context, std::move(command), false);
}

QCoro::Task<CommandResult> sendGroup(CommandContext &context, ParsedCommand command)
{
    return sendText(context, std::move(command), true);
}

QCoro::Task<CommandResult> open(CommandContext &context, ParsedCommand command)
{
    const QString id = command.args.at(0);
    ChatService &chat = context.session.chat();
    // Unlike the send commands, this one has no variant for groups, so the kind of conversation is
    // looked up from the id.
    co_await ChatActions::openConversation(chat, id, ChatActions::isGroup(chat, id));
    co_return CommandResult::ok(conversationObject(id), {QStringLiteral("已打开会话: ") + id});
}

QCoro::Task<CommandResult> typing(CommandContext &context, ParsedCommand command)
{
    const QString id = command.args.at(0);
    ChatService &chat = context.session.chat();
    const bool group = ChatActions::isGroup(chat, id);
    // The group id is passed only for a group; for a person the second argument is empty.
    chat.sendTyping(id, group ? std::optional<QString>(id) : std::nullopt);
    co_return CommandResult::ok(conversationObject(id), {QStringLiteral("正在输入...")});
}

QCoro::Task<CommandResult> history(CommandContext &context, ParsedCommand command)
{
    const QString id = command.args.at(0);
    const QString before = command.option(QStringLiteral("--before"));
    ChatService &chat = context.session.chat();
    QList<ChatMessage> messages;
    try {
        // The page is read from storage, and the --before value is handed on as given. Errors
        // while reading become a failed result instead of ending the caller.
        messages = co_await ChatActions::storedPage(chat, id, before);
    } catch (const std::exception &e) {
        co_return CommandResult::failed(QStringLiteral("无法读取聊天记录: ") + errorText(e));
    }
    Json result;
    result["messages"] = JsonForms::messages(messages);
    QStringList lines;
    for (const ChatMessage &message : std::as_const(messages))
        lines.append(HumanText::message(message, chat));
    // An empty page is still a success: the JSON has an empty list under "messages", while people
    // get one line saying there are none.
    if (lines.isEmpty())
        lines.append(QStringLiteral("没有消息"));
    co_return CommandResult::ok(result, lines);
}

QCoro::Task<CommandResult> deleteMessage(CommandContext &context, ParsedCommand command)
{
    const QString id = command.args.at(0);
    const QString messageId = command.args.at(1);
    ChatService &chat = context.session.chat();
    // The lookup comes first so that an unknown id is reported as missing; without it, the check
    // after the deletion would find no held copy and report success.
    if (!co_await ChatActions::findMessage(chat, id, messageId))
        co_return CommandResult::failed(QStringLiteral("消息不存在"));
    // The call gives no result that is used here, so success is judged by whether the message is
    // still in the held list.
    co_await chat.deleteMessage(id, messageId);
    // The held copy goes only once the stored one is gone.
    for (const ChatMessage &held : chat.getMessages(id))
        if (held.id == messageId)
            co_return CommandResult::failed(QStringLiteral("操作失败，请重试"));
    // Reached only when no held message has this id any more.
    co_return CommandResult::ok(idObject(messageId), {QStringLiteral("已删除")});
}

} // namespace Commands
