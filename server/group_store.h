#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "relay_payloads_told.h"

#include <functional>
#include <optional>

class ServerDatabase;

struct GroupRecord
{
    QString id;
    QString name;
    QString ownerId;
    QStringList members; // in the order they joined
    QString avatarUrl;   // empty: none

    bool hasMember(const QString &userId) const { return members.contains(userId); }
    // {"id","name","owner_id","members","avatar_url"}
    protocol::GroupObject toObject() const;
    nlohmann::ordered_json toJson() const; // toObject().write()
};

// Groups and their members. Every group is held in memory (the relay checks membership on
// each group frame); writes go to the database first. Servers sharing a database see each
// other's changes to a group only once reload() reads it again.
class GroupStore
{
public:
    GroupStore(ServerDatabase &db, std::function<qint64()> clock);

    bool load();
    const GroupRecord *find(const QString &groupId) const;
    QList<const GroupRecord *> groupsOf(const QString &userId) const;

    // The owner is added as the first member; duplicates are dropped.
    std::optional<GroupRecord> create(const QString &name, const QString &ownerId,
                                      const QStringList &members);
    // False when the group is unknown or the user is not a member. A group left empty is removed.
    bool leave(const QString &groupId, const QString &userId);
    // Reads the group again from the database (another server sharing it may have changed or
    // removed it); false when the read failed, the group then as it was.
    bool reload(const QString &groupId);

private:
    // The group is no longer held.
    void forget(const QString &groupId);
    void hold(const GroupRecord &group);

    ServerDatabase &m_db;
    std::function<qint64()> m_clock;
    QHash<QString, GroupRecord> m_groups;
    QHash<QString, QStringList> m_byUser; // user id -> group ids
};
