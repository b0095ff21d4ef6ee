/*
 * Turns contacts and groups into database rows and back. Each writer and its reader name the same
 * columns, so a renamed or added column must change on both sides. The writers use the column
 * helpers for texts and optional numbers, and the readers fetch fields through RowFields, which is
 * given the table's name. No state is kept between calls.
 */
#include "services/storage/chat_rows.h"

#include "models/epoch_time.h"
#include "models/record_error.h"

#include <limits>

namespace {

// The range is checked on the 64-bit value before the cast. A stored 3000000000 is above the int
// maximum of 2147483647 and is reported instead of being cut to another number.
int readUnread(const RowFields &f)
{
    const qint64 unread = f.integer(u"unread_count").value_or(0);
    if (unread < std::numeric_limits<int>::min() || unread > std::numeric_limits<int>::max())
        f.fail(u"unread_count", "a count that fits in an int");
    return int(unread);
}

// The type is checked first because toLongLong() would also turn the text "1" or the value true
// into 1; those read as false here.
bool isIntegerOne(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() == 1;
    default:
        return false;
    }
}

} // namespace

// is_online is written as an int rather than a bool, the form isIntegerOne accepts when the row is
// read.
RowMap ChatRows::contactRow(const ChatUser &user)
{
    return RowMap{
        {QStringLiteral("id"), textColumn(user.id)},
        {QStringLiteral("username"), textColumn(user.username)},
        {QStringLiteral("avatar_url"), textColumn(user.avatarUrl)},
        {QStringLiteral("public_key"), textColumn(user.publicKeyB64)},
        {QStringLiteral("is_online"), user.online ? 1 : 0},
        {QStringLiteral("last_seen"),
            integerColumn(
                user.lastSeenAt ? std::optional(toEpochMs(*user.lastSeenAt)) : std::nullopt)},
        {QStringLiteral("last_message"), textColumn(user.lastPreview)},
        {QStringLiteral("unread_count"), user.unread},
    };
}

ChatUser ChatRows::contactFromRow(const RowMap &row)
{
    const RowFields f(row, "contacts row");
    // Kept optional so that a stored 0 remains a time and only an absent value reads as never
    // seen.
    const auto lastSeen = f.integer(u"last_seen");
    return ChatUser{
        .id = f.requiredText(u"id"),
        .username = f.requiredText(u"username"),
        .avatarUrl = f.text(u"avatar_url"),
        .publicKeyB64 = f.text(u"public_key"),
        .online = isIntegerOne(row.value(u"is_online")),
        .lastSeenAt = lastSeen ? std::optional(fromEpochMs(*lastSeen)) : std::nullopt,
        .lastPreview = f.text(u"last_message"),
        .unread = readUnread(f),
    };
}

RowMap ChatRows::groupRow(const ChatGroup &group)
{
    // Checked before the row is built: the members "a" and "b,c" would be stored as "a,b,c" and
    // come back as three.
    for (const QString &member : group.members) {
        if (member.contains(u',')) {
            throw RecordError("group " + group.id.toStdString()
                + ": a member id contains \",\" and cannot be stored");
        }
    }
    return RowMap{
        {QStringLiteral("id"), textColumn(group.id)},
        {QStringLiteral("name"), textColumn(group.name)},
        {QStringLiteral("owner_id"), textColumn(group.owner)},
        {QStringLiteral("members"), textColumn(group.members.join(u','))},
        {QStringLiteral("avatar_url"), textColumn(group.avatarUrl)},
        {QStringLiteral("last_message"), textColumn(group.lastPreview)},
        {QStringLiteral("unread_count"), group.unread},
    };
}

// Without SkipEmptyParts an empty members text would split into one empty id instead of no
// members.
ChatGroup ChatRows::groupFromRow(const RowMap &row)
{
    const RowFields f(row, "groups_table row");
    return ChatGroup{
        .id = f.requiredText(u"id"),
        .name = f.requiredText(u"name"),
        .owner = f.requiredText(u"owner_id"),
        .members = f.requiredText(u"members").split(u',', Qt::SkipEmptyParts),
        .avatarUrl = f.text(u"avatar_url"),
        .lastPreview = f.text(u"last_message"),
        .unread = readUnread(f),
    };
}
