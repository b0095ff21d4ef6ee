#include "search_commands.h"

#include "cli_session.h"
#include "core/error_text.h"
#include "output.h"
#include "services/auth_service.h"
#include "services/client_services.h"
#include "services/storage/message_search.h"

namespace Commands {

namespace {

using Json = nlohmann::ordered_json;

Json hitLine(const SearchIndex::Hit &hit, const QString &ownId)
{
    Json line;
    line["id"] = hit.messageId.toStdString();
    line["conversation"] = hit.conversationId(ownId).toStdString();
    line["is_group"] = hit.groupId.has_value() && !hit.groupId->isEmpty();
    line["from"] = hit.from.toStdString();
    line["timestamp"] = hit.timestampMs;
    line["text"] = hit.text.toStdString();
    return line;
}

} // namespace

QCoro::Task<CommandResult> search(CommandContext &context, ParsedCommand command)
{
    const QString text = command.args.join(u' ');
    const QString ownId = context.session.auth().userId().value_or(QString());
    MessageSearch search(context.session.services().profile().documentsDir());
    QList<SearchIndex::Hit> hits;
    try {
        co_await search.indexHistory(); // what the desktop client has not taken in yet
        hits = co_await search.find(text, ownId, command.option(QStringLiteral("--in")),
                                    command.has(QStringLiteral("--limit"))
                                        ? command.option(QStringLiteral("--limit")).toInt()
                                        : 50);
    } catch (const std::exception &e) {
        co_return CommandResult::failed(QStringLiteral("无法搜索聊天记录: ") + errorText(e));
    }
    for (const SearchIndex::Hit &hit : std::as_const(hits))
        context.out.event(hitLine(hit, ownId));
    CommandResult result = CommandResult::ok(Json::object(), {});
    result.quiet = true;
    co_return result;
}

} // namespace Commands

QList<CommandTable::CommandSpec> SearchCommands::specs()
{
    using CommandTable::OptionSpec;
    const OptionSpec in{QStringLiteral("--in"), OptionSpec::Value::Text, QStringLiteral("ID"),
        QStringLiteral("only that conversation (a contact or group id)")};
    const OptionSpec limit{QStringLiteral("--limit"), OptionSpec::Value::Count, QStringLiteral("N"),
        QStringLiteral("at most N hits (50)")};
    return {
        {QStringLiteral("search"), QStringLiteral("TEXT"),
            QStringLiteral("the stored messages containing the text, newest first, one JSON line each"), 1, -1,
            false, {in, limit}, CommandTable::Needs::Session, &Commands::search},
    };
}
