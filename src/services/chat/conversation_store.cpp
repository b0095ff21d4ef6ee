/*
 * Keeps each conversation's messages in a list and their ids in a set under the same key. An
 * addition tries the set first, so a known id is refused before the list is touched, and a removal
 * takes the id out of both. A pointer from find leads into the list itself and holds only until
 * that list next changes.
 */
#include "services/chat/conversation_store.h"

QList<ChatMessage> ConversationStore::messages(const QString &conversationId) const
{
    return m_messages.value(conversationId);
}

bool ConversationStore::contains(const QString &conversationId, const QString &messageId) const
{
    const auto it = m_ids.constFind(conversationId);
    return it != m_ids.cend() && it->contains(messageId);
}

bool ConversationStore::append(const QString &conversationId, ChatMessage message)
{
    QSet<QString> &ids = m_ids[conversationId];
    const qsizetype before = ids.size();
    ids.insert(message.id); // one lookup: a known id leaves the set as it was
    if (ids.size() == before)
        return false;
    m_messages[conversationId].append(std::move(message));
    return true;
}

// With c and d held, the older page a, b, c leaves a and b in fresh; the held list is moved behind
// them, giving a, b, c, d, and 2 is returned.
int ConversationStore::prependOlder(const QString &conversationId, QList<ChatMessage> older)
{
    QSet<QString> &ids = m_ids[conversationId];
    ids.reserve(ids.size() + older.size());
    QList<ChatMessage> fresh;
    fresh.reserve(older.size());
    for (ChatMessage &m : older) {
        const qsizetype before = ids.size();
        ids.insert(m.id);
        if (ids.size() == before)
            continue;
        fresh.append(std::move(m));
    }
    const int added = int(fresh.size());
    if (added > 0) {
        QList<ChatMessage> &list = m_messages[conversationId];
        fresh.append(std::move(list));
        list = std::move(fresh);
    }
    return added;
}

void ConversationStore::prependPages(const QStringList &ids, QList<QList<ChatMessage>> pages)
{
    for (qsizetype i = 0; i < ids.size() && i < pages.size(); ++i)
        if (!pages[i].isEmpty())
            prependOlder(ids[i], std::move(pages[i]));
}

ChatMessage *ConversationStore::find(const QString &conversationId, const QString &messageId)
{
    if (!contains(conversationId, messageId))
        return nullptr;
    // Status changes concern recent messages: search from the end.
    QList<ChatMessage> &list = m_messages[conversationId];
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (list[i].id == messageId)
            return &list[i];
    return nullptr;
}

bool ConversationStore::removeMessage(const QString &conversationId, const QString &messageId)
{
    // Looked up with find, not operator[], which would create an empty conversation that
    // hasConversation then reports.
    const auto it = m_messages.find(conversationId);
    if (it == m_messages.end())
        return false;
    const qsizetype removed = it->removeIf([&](const ChatMessage &m) { return m.id == messageId; });
    if (removed > 0)
        m_ids[conversationId].remove(messageId);
    return removed > 0;
}

void ConversationStore::removeConversation(const QString &conversationId)
{
    m_messages.remove(conversationId);
    m_ids.remove(conversationId);
}

void ConversationStore::clear()
{
    // The ids given to setStoredBefore survive this; only the next call of that method replaces
    // them.
    m_messages.clear();
    m_ids.clear();
}
