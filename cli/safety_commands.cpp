#include "safety_commands.h"

#include "cli_session.h"

#include "services/chat/chat_service.h"
#include "services/chat/contact_safety.h"
#include "services/chat/peer_key_ledger.h"
#include "services/crypto/safety_number.h"

namespace {

const QString kMarkVerified = QStringLiteral("--mark-verified");
const QString kUnverify = QStringLiteral("--unverify");
constexpr qsizetype kGroupsPerLine = 4;

} // namespace

namespace Commands {

QCoro::Task<CommandResult> safetyNumber(CommandContext &context, ParsedCommand command)
{
    using Json = nlohmann::ordered_json;
    ChatService &chat = context.session.chat();
    const QString id = command.args.at(0);
    if (command.has(kMarkVerified) && command.has(kUnverify))
        co_return CommandResult::usage(QStringLiteral("--mark-verified and --unverify exclude each other"));
    if (!chat.contact(id))
        co_return CommandResult::failed(QStringLiteral("联系人不存在"));
    co_await ContactSafety::lookUpKey(chat, id);
    const std::optional<QString> number = co_await ContactSafety::safetyNumber(chat, id);
    if (!number)
        co_return CommandResult::failed(QStringLiteral("对方的公钥未知"));

    PeerKeyLedger &keys = chat.peerKeys();
    if (command.has(kMarkVerified) || command.has(kUnverify)) {
        keys.setVerified(id, command.has(kMarkVerified));
        keys.dismissChangeNotice(id);
    }
    const QStringList groups = oskel::crypto::safetyNumberGroups(*number);
    Json result;
    result["user_id"] = id.toStdString();
    result["safety_number"] = number->toStdString();
    result["groups"] = Json::array();
    for (const QString &group : groups)
        result["groups"].push_back(group.toStdString());
    result["verified"] = keys.isVerified(id);
    result["key_changed"] = keys.hasChangeNotice(id);

    QStringList lines;
    for (qsizetype at = 0; at < groups.size(); at += kGroupsPerLine)
        lines.append(groups.mid(at, kGroupsPerLine).join(u' '));
    lines.append(keys.isVerified(id) ? QStringLiteral("已验证") : QStringLiteral("未验证"));
    if (keys.hasChangeNotice(id))
        lines.append(QStringLiteral("对方的安全码已变更"));
    co_return CommandResult::ok(result, lines);
}

} // namespace Commands

QList<CommandTable::CommandSpec> SafetyCommands::specs()
{
    using CommandTable::OptionSpec;
    const OptionSpec verify{kMarkVerified, OptionSpec::Value::Flag, QString(),
                            QStringLiteral("mark the contact verified (after comparing the number with it)")};
    const OptionSpec unverify{kUnverify, OptionSpec::Value::Flag, QString(),
                              QStringLiteral("take the verified mark away")};
    return {
        {QStringLiteral("safety-number"), QStringLiteral("ID"),
         QStringLiteral("a contact's 60-digit safety number, after looking its key up (a changed key is reported)"),
         1, 1, false, {verify, unverify}, CommandTable::Needs::Session, &Commands::safetyNumber},
    };
}
