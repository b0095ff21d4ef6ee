/*
 * Keeps groups and their members in two in-memory maps, one by group id and one from user to group
 * ids, backed by database tables. load() fills both; after that find() and groupsOf() answer from
 * memory alone. create() and leave() change the database first and the maps only when that worked,
 * so a failed write leaves memory as it was. reload() replaces one group through forget() and
 * hold(), which keep the two maps in step.
 */
#include "group_store.h"

#include "secure_random.h"
#include "server_database.h"

using nlohmann::ordered_json;

namespace {
// PostgreSQL has no rowid: its table numbers the members in a column of their own.
const ServerDatabase::Text membersInJoinOrder(QStringLiteral("SELECT group_id, user_id FROM group_members ORDER BY rowid"),
                                              QStringLiteral("SELECT group_id, user_id FROM group_members ORDER BY seq"));
const ServerDatabase::Text membersOfGroup(
    QStringLiteral("SELECT group_id, user_id FROM group_members WHERE group_id = ? ORDER BY rowid"),
    QStringLiteral("SELECT group_id, user_id FROM group_members WHERE group_id = ? ORDER BY seq"));
const ServerDatabase::Text allGroups(QStringLiteral("SELECT id, name, owner_id, avatar_url FROM groups"));
const ServerDatabase::Text groupById(QStringLiteral("SELECT id, name, owner_id, avatar_url FROM groups WHERE id = ?"));

// The column numbers follow the SELECT lists of allGroups and groupById, which must stay in the
// same order. Members start empty and come from a second query.
GroupRecord groupOf(const ServerDatabase::Row &row)
{
    // avatar_url is nullable: NULL reads as a null text.
    return GroupRecord{row.text(0), row.text(1), row.text(2), {}, row.text(3)};
}
} // namespace

protocol::GroupObject GroupRecord::toObject() const
{
    protocol::GroupObject group{id.toStdString(), name.toStdString(), ownerId.toStdString(), {}, std::nullopt};
    for (const QString &m : members)
        group.members.push_back(m.toStdString());
    if (!avatarUrl.isEmpty())
        group.avatarUrl = avatarUrl.toStdString();
    return group;
}

ordered_json GroupRecord::toJson() const
{
    return toObject().write();
}

GroupStore::GroupStore(ServerDatabase &db, std::function<qint64()> clock)
    : m_db(db), m_clock(std::move(clock))
{
}

bool GroupStore::load()
{
    m_groups.clear();
    m_byUser.clear();
    const bool groupsRead = m_db.run(allGroups, {}, [&](const ServerDatabase::Row &row) {
        const GroupRecord g = groupOf(row);
        m_groups.insert(g.id, g);
        return true;
    });
    if (!groupsRead)
        return false;
    // Members are read after the groups because each row is attached to a group already in the
    // map; a row whose group is not there is skipped.
    return m_db.run(membersInJoinOrder, {},
                    [&](const ServerDatabase::Row &members) {
                        const QString groupId = members.text(0);
                        const QString userId = members.text(1);
                        auto it = m_groups.find(groupId);
                        if (it == m_groups.end())
                            return true;
                        it->members.append(userId);
                        m_byUser[userId].append(groupId);
                        return true;
                    });
}

// The pointer leads into m_groups and is good only until that map next changes, through create(),
// leave(), reload() or load().
const GroupRecord *GroupStore::find(const QString &groupId) const
{
    auto it = m_groups.constFind(groupId);
    return it == m_groups.constEnd() ? nullptr : &*it;
}

QList<const GroupRecord *> GroupStore::groupsOf(const QString &userId) const
{
    QList<const GroupRecord *> out;
    for (const QString &id : m_byUser.value(userId)) {
        if (const GroupRecord *g = find(id))
            out.append(g);
    }
    return out;
}

std::optional<GroupRecord> GroupStore::create(const QString &name, const QString &ownerId,
                                              const QStringList &members)
{
    // The owner goes in first, then each new id: owner A with members B, A, B gives A, B.
    GroupRecord g{SecureRandom::uuid(), name, ownerId, {ownerId}, {}};
    for (const QString &m : members) {
        if (!g.members.contains(m))
            g.members.append(m);
    }
    DbTransaction tx(m_db);
    if (!m_db.run(QStringLiteral("INSERT INTO groups (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)"),
                  {g.id, g.name, g.ownerId, m_clock()}))
        return std::nullopt;
    // Inserted in list order, since the member queries sort by the order of insertion.
    for (const QString &m : g.members) {
        if (!m_db.run(QStringLiteral("INSERT INTO group_members (group_id, user_id) VALUES (?, ?)"), {g.id, m}))
            return std::nullopt;
    }
    if (!tx.commit())
        return std::nullopt;
    hold(g);
    return g;
}

bool GroupStore::leave(const QString &groupId, const QString &userId)
{
    auto it = m_groups.find(groupId);
    if (it == m_groups.end() || !it->hasMember(userId))
        return false;
    const bool last = it->members.size() == 1;
    const bool done = last
        ? m_db.run(QStringLiteral("DELETE FROM groups WHERE id = ?"), {groupId})
        : m_db.run(QStringLiteral("DELETE FROM group_members WHERE group_id = ? AND user_id = ?"), {groupId, userId});
    if (!done)
        return false;
    it->members.removeAll(userId);
    // The iterator into m_groups stays valid here, as only m_byUser changes before the erase
    // below. A user without groups keeps no entry.
    m_byUser[userId].removeAll(groupId);
    if (m_byUser[userId].isEmpty())
        m_byUser.remove(userId);
    if (last)
        m_groups.erase(it);
    return true;
}

bool GroupStore::reload(const QString &groupId)
{
    std::optional<GroupRecord> fresh;
    const bool read = m_db.run(groupById, {groupId}, [&](const ServerDatabase::Row &row) {
        fresh = groupOf(row);
        return false;
    });
    // Everything is read into fresh before the maps are touched, so a failure in either query
    // leaves the held group unchanged. A group with no row is no failure: fresh stays empty, the
    // old copy is dropped and the result is true.
    if (!read || (fresh && !m_db.run(membersOfGroup, {groupId}, [&](const ServerDatabase::Row &row) {
                      fresh->members.append(row.text(1));
                      return true;
                  })))
        return false;
    forget(groupId);
    if (fresh)
        hold(*fresh);
    return true;
}

void GroupStore::forget(const QString &groupId)
{
    const auto it = m_groups.constFind(groupId);
    if (it == m_groups.constEnd())
        return;
    for (const QString &member : it->members) {
        QStringList &groups = m_byUser[member];
        groups.removeAll(groupId);
        if (groups.isEmpty())
            m_byUser.remove(member);
    }
    m_groups.erase(it);
}

// Appends without looking for duplicates, so the group must not be held already; reload() calls
// forget() first for this reason.
void GroupStore::hold(const GroupRecord &group)
{
    for (const QString &m : group.members)
        m_byUser[m].append(group.id);
    m_groups.insert(group.id, group);
}
