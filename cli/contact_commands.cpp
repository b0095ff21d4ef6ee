// add-contact, remove-contact, contacts, groups, create-group, leave-group
#include "cli_session.h"
#include "commands.h"
#include "human_text.h"
#include "json_forms.h"

#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"

namespace Commands {

namespace {

using Json = nlohmann::ordered_json;

const QString kDone = QStringLiteral("已成功操作");
const QString kFailed = QStringLiteral("操作失败，请重试");

// The key is a parameter because contacts are reported under "id" and groups under "group_id".
Json idObject(const char *key, const QString &id)
{
    Json object;
    object[key] = id.toStdString();
    return object;
}

// A list as JSON records and as lines, or the empty-list text.
template<typename Item>
CommandResult listResult(const QList<Item> &items, Json (*record)(const Item &), QString (*line)(const Item &),
                         const QString &emptyText)
{
    // Starts as an array so that an empty list prints as [] and not as null. People see emptyText
    // instead, and the result is a success either way.
    Json list = Json::array();
    QStringList lines;
    for (const Item &item : items) {
        list.push_back(record(item));
        lines.append(line(item));
    }
    if (lines.isEmpty())
        lines.append(emptyText);
    return CommandResult::ok(list, lines);
}

} // namespace

// The user is looked up through the account service and added through the chat service in one
// awaited step. An empty result is reported as a user not found.
QCoro::Task<CommandResult> addContact(CommandContext &context, ParsedCommand command)
{
    const std::optional<ChatUser> user =
        co_await ChatActions::addContactByNameOrId(context.session.auth(), context.session.chat(), command.args.at(0));
    if (!user)
        co_return CommandResult::failed(QStringLiteral("用户未找到"));
    co_return CommandResult::ok(JsonForms::user(*user), {QStringLiteral("已添加联系人: ") + HumanText::user(*user)});
}

QCoro::Task<CommandResult> removeContact(CommandContext &context, ParsedCommand command)
{
    const QString id = command.args.at(0);
    // The only way this command fails: the outcome of the removal is ignored, so an unknown id has
    // to be caught beforehand.
    if (!context.session.chat().contact(id))
        co_return CommandResult::failed(QStringLiteral("联系人不存在"));
    // As the home screen: the removal counts as done whatever the store answered.
    co_await context.session.chat().removeContact(id);
    co_return CommandResult::ok(idObject("id", id), {kDone});
}

// Awaits nothing, but is still a coroutine because the command table needs the common handler
// signature. The list's item type selects the matching JSON and text functions.
QCoro::Task<CommandResult> contacts(CommandContext &context, ParsedCommand)
{
    co_return listResult(context.session.chat().contactList(), &JsonForms::contact, &HumanText::contact,
                         QStringLiteral("还没有联系人"));
}

QCoro::Task<CommandResult> groups(CommandContext &context, ParsedCommand)
{
    co_return listResult(context.session.chat().groupList(), &JsonForms::group, &HumanText::group,
                         QStringLiteral("还没有群聊"));
}

QCoro::Task<CommandResult> createGroup(CommandContext &context, ParsedCommand command)
{
    const QString name = command.args.at(0).trimmed();
    // A name of blanks passes the word count of the table but is empty after trimming, so it is
    // rejected here as a usage error.
    if (name.isEmpty())
        co_return CommandResult::usage(QStringLiteral("the group needs a name"));
    // The first word is the name and the rest are the members: "Team a b" creates "Team" with the
    // list a, b. With the name alone, mid(1) gives an empty list.
    const std::optional<ChatGroup> group =
        co_await context.session.chat().createGroup(name, command.args.mid(1));
    if (!group)
        co_return CommandResult::failed(QStringLiteral("创建群聊失败"));
    co_return CommandResult::ok(JsonForms::group(*group), {QStringLiteral("已创建群聊: ") + HumanText::group(*group)});
}

// Checks that the group is known before asking the chat service to leave it, so an unknown id gets
// its own message.
QCoro::Task<CommandResult> leaveGroup(CommandContext &context, ParsedCommand command)
{
    const QString id = command.args.at(0);
    if (!context.session.chat().group(id))
        co_return CommandResult::failed(QStringLiteral("群聊不存在"));
    // Unlike in removeContact, the answer counts here: false is reported as a failure, so success
    // is only claimed once the service has confirmed it.
    const bool left = co_await context.session.chat().leaveGroup(id);
    if (!left)
        co_return CommandResult::failed(kFailed);
    co_return CommandResult::ok(idObject("group_id", id), {kDone});
}

} // namespace Commands
