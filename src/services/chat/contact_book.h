#pragma once

#include "models/chat_group.h"
#include "models/chat_user.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The contact list and the groups of the signed-in user, in insertion order (replacing an entry
// keeps its place), plus the groups left during this run. Pure state: the chat service decides
// what is stored and announced.
class ContactBook
{
public:
    using Json = nlohmann::ordered_json;

    // Contacts
    bool hasContact(const QString &id) const { return m_contactIndex.contains(id); }
    const ChatUser *contact(const QString &id) const;
    // For the fields changed in place (lastPreview, unread).
    ChatUser *contactForUpdate(const QString &id);
    void putContact(ChatUser user);
    // Puts a contact as the server describes it (the add-contact dialog's user): one already
    // held keeps its conversation's preview and unread count, which the server does not know.
    // Returns the contact as held now.
    ChatUser refreshContact(ChatUser user);
    void removeContact(const QString &id);
    // Online before offline; within each, by user name compared code unit by code unit.
    QList<ChatUser> contactList() const;
    QStringList contactIds() const;

    // Groups
    bool hasGroup(const QString &id) const { return m_groupIndex.contains(id); }
    const ChatGroup *group(const QString &id) const;
    ChatGroup *groupForUpdate(const QString &id);
    void putGroup(ChatGroup group);
    // As refreshContact, for a group of the server's lists and notices.
    ChatGroup refreshGroup(ChatGroup group);
    void removeGroup(const QString &id);
    QList<ChatGroup> groupList() const { return m_groups; }

    bool hasLeft(const QString &groupId) const { return m_leftGroupIds.contains(groupId); }
    void markLeft(const QString &groupId) { m_leftGroupIds.insert(groupId); }

    // Logout: contacts and groups go; the groups left stay left for the rest of the run.
    void clear();
    void clearContacts();
    void clearGroups();

    // "online-users": contacts missing from the list go offline (lastSeenAt = now), listed
    // contacts come online with the frame's non-empty name and avatar. Returns the contacts
    // whose avatar changed (to be stored). Throws for a wrongly typed element.
    QList<ChatUser> applyOnlineUsers(const Json &users, const QString &ownId, const QDateTime &now);
    // "presence" for one user; the stored record when its avatar changed.
    std::optional<ChatUser> applyPresence(const Json &presence, const QString &ownId,
                                          const QDateTime &now, bool *ignored);

private:
    QList<ChatUser> m_contacts;
    QHash<QString, qsizetype> m_contactIndex;
    QList<ChatGroup> m_groups;
    QHash<QString, qsizetype> m_groupIndex;
    QSet<QString> m_leftGroupIds;
};
