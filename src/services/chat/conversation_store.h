#pragma once

#include "models/chat_message.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The messages of every open conversation (keyed by the peer's user id or the group id), in
// the order they were added, with an index of ids per conversation so that a duplicate is found
// without scanning the list.
class ConversationStore
{
public:
    bool hasConversation(const QString &id) const { return m_messages.contains(id); }
    // The conversation's list; empty when there is none.
    QList<ChatMessage> messages(const QString &conversationId) const;
    bool contains(const QString &conversationId, const QString &messageId) const;

    // Appends the message, creating the conversation when missing. False (and no change) when
    // a message with the same id is already in that conversation.
    bool append(const QString &conversationId, ChatMessage message);
    // Puts older messages (oldest first) in front of the list, skipping ids already present.
    // Returns how many were added.
    int prependOlder(const QString &conversationId, QList<ChatMessage> older);
    // The stored pages of many conversations at once (pages[i] belongs to ids[i]), each put
    // in front as prependOlder does; an empty page changes nothing.
    void prependPages(const QStringList &ids, QList<QList<ChatMessage>> pages);

    // The message with that id in that conversation, for in-place status changes.
    ChatMessage *find(const QString &conversationId, const QString &messageId);
    // The ids of messages from others that earlier runs stored last (those the server may still
    // deliver again, its confirmation not read before the program ended).
    void setStoredBefore(const QStringList &ids) { m_storedBefore = QSet<QString>(ids.cbegin(), ids.cend()); }
    bool wasStoredBefore(const QString &messageId) const { return m_storedBefore.contains(messageId); }
    // Applies f to every message of the conversation (in-place status changes).
    template<typename F>
    void forEach(const QString &conversationId, F f)
    {
        const auto it = m_messages.find(conversationId);
        if (it != m_messages.end())
            for (ChatMessage &m : *it)
                f(m);
    }

    // Removes every message with that id from the conversation; false when none was there.
    bool removeMessage(const QString &conversationId, const QString &messageId);
    void removeConversation(const QString &conversationId);
    void clear();

private:
    QHash<QString, QList<ChatMessage>> m_messages;
    QHash<QString, QSet<QString>> m_ids;
    QSet<QString> m_storedBefore;
};
