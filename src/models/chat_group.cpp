/*
 * Builds a ChatGroup from a JSON object, filling in absent fields and reporting a malformed member
 * list through JsonFields.
 */
#include "models/chat_group.h"

#include "models/json_fields.h"
#include "protocol/relay_payloads_told.h"

// A group as the relay and the group API carry it.
using Keys = protocol::GroupObject;

namespace {

QStringList readMembers(const JsonFields &f)
{
    QStringList members;
    // No member list at all counts as an empty one.
    const auto *list = f.find(Keys::kMembers);
    if (!list)
        return members;
    if (!list->is_array())
        f.fail(Keys::kMembers, "a list");
    for (const auto &element : *list) {
        if (element.is_string()) {
            members.append(toQString(element));
        } else if (const auto number = jsonInteger(element)) {
            // Integer ids become decimal text, so 42 and "42" yield the same member.
            members.append(QString::number(*number));
        } else {
            f.fail(Keys::kMembers, "a list of texts and integers");
        }
    }
    return members;
}

} // namespace

ChatGroup ChatGroup::fromJson(const nlohmann::ordered_json &object)
{
    const JsonFields f(object, "ChatGroup");
    // Absent id, name and owner become empty texts, while the avatar address is passed on without
    // a fallback.
    return ChatGroup{
        .id = f.text(Keys::kId).value_or(QStringLiteral("")),
        .name = f.text(Keys::kName).value_or(QStringLiteral("")),
        .owner = f.text(Keys::kOwnerId).value_or(QStringLiteral("")),
        .members = readMembers(f),
        .avatarUrl = f.text(Keys::kAvatarUrl),
    };
}
