/*
 * Keeps the contacts and groups in memory as two lists, each paired with a hash from id to list
 * position, so that lookup by id needs no scan while the list keeps its insertion order. The
 * template helpers at the top hold the rule that list and hash agree, and the contact and group
 * methods both go through them. Relay presence comes in as a full online list or as a single
 * user's change; both update contacts already held and never add one. They report contacts whose
 * avatar changed, so the caller can act on just those.
 */
#include "services/chat/contact_book.h"

#include "models/json_fields.h"
#include "protocol/relay_payloads_told.h"

#include <algorithm>

using protocol::UserPresence;

namespace {

template<typename T>
void putEntry(QList<T> &list, QHash<QString, qsizetype> &index, T value)
{
    // A known id is overwritten in place, so its position and the index stay valid.
    const auto it = index.constFind(value.id);
    if (it != index.cend()) {
        list[*it] = std::move(value);
        return;
    }
    // The size before the append is the new entry's position. The id must also be read here,
    // before value is moved from.
    index.insert(value.id, list.size());
    list.append(std::move(value));
}

template<typename T>
void removeEntry(QList<T> &list, QHash<QString, qsizetype> &index, const QString &id)
{
    const auto it = index.constFind(id);
    if (it == index.cend())
        return;
    list.removeAt(*it);
    // Entries behind the removed one move down by one, so the index is rebuilt: removing b from a,
    // b, c takes c from position 2 to 1.
    index.clear();
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(list.at(i).id, i);
}

// The pointer leads into the list's own storage, so use it before the next put, remove or clear.
// Null means the id is not held.
template<typename T>
T *findEntry(QList<T> &list, const QHash<QString, qsizetype> &index, const QString &id)
{
    const auto it = index.constFind(id);
    return it == index.cend() ? nullptr : &list[*it];
}

// Puts the record, keeping the preview and unread count of the one held under its id.
template<typename T>
T refreshEntry(QList<T> &list, QHash<QString, qsizetype> &index, T value)
{
    if (const T *held = findEntry(list, index, value.id)) {
        value.lastPreview = held->lastPreview;
        value.unread = held->unread;
    }
    // Stored as a copy, because the merged record is also returned to the caller.
    putEntry(list, index, value);
    return value;
}

QString nonEmptyOr(const std::optional<QString> &value, const QString &fallback)
{
    return value && !value->isEmpty() ? *value : fallback;
}

// Unlike the overload above, the result can still be empty when the fallback is.
std::optional<QString> nonEmptyOr(const std::optional<QString> &value, const std::optional<QString> &fallback)
{
    return value && !value->isEmpty() ? value : fallback;
}

} // namespace

const ChatUser *ContactBook::contact(const QString &id) const
{
    return findEntry(const_cast<QList<ChatUser> &>(m_contacts), m_contactIndex, id);
}

// The id must not be changed through this pointer, since the index is keyed by it.
ChatUser *ContactBook::contactForUpdate(const QString &id)
{
    return findEntry(m_contacts, m_contactIndex, id);
}

void ContactBook::putContact(ChatUser user)
{
    putEntry(m_contacts, m_contactIndex, std::move(user));
}

ChatUser ContactBook::refreshContact(ChatUser user)
{
    return refreshEntry(m_contacts, m_contactIndex, std::move(user));
}

void ContactBook::removeContact(const QString &id)
{
    removeEntry(m_contacts, m_contactIndex, id);
}

QList<ChatUser> ContactBook::contactList() const
{
    // Sorting a copy leaves the positions in m_contactIndex true.
    QList<ChatUser> list = m_contacts;
    // Online contacts come first, then by name, case-sensitively: "Zoe" sorts before "adam". Equal
    // names keep their insertion order.
    std::stable_sort(list.begin(), list.end(), [](const ChatUser &a, const ChatUser &b) {
        if (a.online != b.online)
            return a.online;
        // QString compares UTF-16 code units.
        return a.username < b.username;
    });
    return list;
}

QStringList ContactBook::contactIds() const
{
    QStringList ids;
    ids.reserve(m_contacts.size());
    for (const ChatUser &user : m_contacts)
        ids.append(user.id);
    return ids;
}

const ChatGroup *ContactBook::group(const QString &id) const
{
    return findEntry(const_cast<QList<ChatGroup> &>(m_groups), m_groupIndex, id);
}

ChatGroup *ContactBook::groupForUpdate(const QString &id)
{
    return findEntry(m_groups, m_groupIndex, id);
}

void ContactBook::putGroup(ChatGroup group)
{
    putEntry(m_groups, m_groupIndex, std::move(group));
}

ChatGroup ContactBook::refreshGroup(ChatGroup group)
{
    return refreshEntry(m_groups, m_groupIndex, std::move(group));
}

void ContactBook::removeGroup(const QString &id)
{
    removeEntry(m_groups, m_groupIndex, id);
}

void ContactBook::clear()
{
    clearContacts();
    clearGroups();
}

// List and index are emptied together; a leftover index entry would point past the end of the
// list.
void ContactBook::clearContacts()
{
    m_contacts.clear();
    m_contactIndex.clear();
}

void ContactBook::clearGroups()
{
    m_groups.clear();
    m_groupIndex.clear();
}

// Treats users as the complete set online: a contact missing from it goes offline.
QList<ChatUser> ContactBook::applyOnlineUsers(const Json &users, const QString &ownId, const QDateTime &now)
{
    struct Entry
    {
        QString id;
        std::optional<QString> username;
        std::optional<QString> avatarUrl;
    };
    QList<Entry> entries;
    QSet<QString> online;
    for (const Json &element : users) {
        const JsonFields fields(element, "online user");
        Entry entry{fields.text(UserPresence::kUserId).value_or(QString()), fields.text(UserPresence::kUsername),
                    fields.text(UserPresence::kAvatarUrl)};
        if (entry.id.isEmpty() || entry.id == ownId)
            continue;
        online.insert(entry.id);
        entries.append(std::move(entry));
    }

    for (ChatUser &user : m_contacts) {
        // Only a contact that was online gets now as its last-seen time; one already offline keeps
        // its earlier time.
        if (user.online && !online.contains(user.id)) {
            ChatUser gone = user;
            gone.online = false;
            gone.lastSeenAt = now;
            user = std::move(gone);
        }
    }

    QList<ChatUser> changedAvatars;
    for (const Entry &entry : entries) {
        const ChatUser *old = contact(entry.id);
        if (!old)
            continue;
        ChatUser updated = *old;
        updated.online = true;
        // An absent or empty name or avatar in the frame does not erase the one held.
        updated.username = nonEmptyOr(entry.username, old->username);
        updated.avatarUrl = nonEmptyOr(entry.avatarUrl, old->avatarUrl);
        updated.lastSeenAt.reset();
        // Compared before putContact, which overwrites the record old points to.
        const bool avatarChanged = updated.avatarUrl != old->avatarUrl;
        putContact(updated);
        if (avatarChanged)
            changedAvatars.append(std::move(updated));
    }
    return changedAvatars;
}

// An empty result means the avatar did not change, the user is not a contact, or the frame was
// ignored. Only the last sets ignored, which must not be null.
std::optional<ChatUser> ContactBook::applyPresence(const Json &presence, const QString &ownId,
                                                   const QDateTime &now, bool *ignored)
{
    const JsonFields fields(presence, "presence");
    const QString userId = fields.text(UserPresence::kUserId).value_or(QString());
    const QString username = fields.text(UserPresence::kUsername).value_or(QString());
    // A frame without the online field counts as offline.
    const bool isOnline = fields.boolean(UserPresence::kOnline).value_or(false);
    const QString avatarUrl = fields.text(UserPresence::kAvatarUrl).value_or(QString());
    *ignored = userId.isEmpty() || userId == ownId;
    if (*ignored)
        return std::nullopt;
    const ChatUser *old = contact(userId);
    if (!old)
        return std::nullopt;
    ChatUser updated = *old;
    updated.online = isOnline;
    if (!username.isEmpty())
        updated.username = username;
    if (!avatarUrl.isEmpty())
        updated.avatarUrl = avatarUrl;
    if (!isOnline)
        updated.lastSeenAt = now;
    const bool avatarChanged = updated.avatarUrl != old->avatarUrl;
    putContact(updated);
    if (avatarChanged)
        return updated;
    return std::nullopt;
}
