/*
 * Builds a ChatGroup from a JSON object through JsonFields, which looks up each key and reports a
 * value of the wrong kind.
 */
#include "models/chat_group.h"

#include "models/json_fields.h"

namespace {

QStringList readMembers(const JsonFields &f)
{
    QStringList members;
    const auto *list = f.find("members");
    if (!list)
        return members;
    // An absent list is fine, but a value of another kind is refused before the loop walks it.
    if (!list->is_array())
        f.fail("members", "a list");
    // Mixed ids come out as texts: ["u1", 42] gives "u1" and "42".
    for (const auto &element : *list) {
        if (element.is_string()) {
            members.append(toQString(element));
        } else if (const auto number = jsonInteger(element)) {
            members.append(QString::number(*number));
        } else {
            f.fail("members", "a list of texts and integers");
        }
    }
    return members;
}

} // namespace

ChatGroup ChatGroup::fromJson(const nlohmann::ordered_json &object)
{
    const JsonFields f(object, "ChatGroup");
    return ChatGroup{
        .id = f.text("id").value_or(QStringLiteral("")),
        .name = f.text("name").value_or(QStringLiteral("")),
        .owner = f.text("owner_id").value_or(QStringLiteral("")),
        .members = readMembers(f),
        .avatarUrl = f.text("avatar_url"),
    };
}
