#include "services/chat/conversation_store.h"

namespace {

// A conversation's messages repeat the same two or three ids (sender, addressee, group) in
// every message, each read into a text of its own: a copy equal to one of its neighbour's
// takes that one's storage, so a conversation of thousands of messages holds each id once.
void shareText(QString &text, const QString &a, const QString &b)
{
    if (text == a)
        text = a;
    else if (text == b)
        text = b;
}

void shareIds(ChatMessage &message, const ChatMessage &neighbour)
{
    shareText(message.from, neighbour.from, neighbour.to);
    shareText(message.to, neighbour.to, neighbour.from);
    if (message.groupId && neighbour.groupId && *message.groupId == *neighbour.groupId)
        message.groupId = neighbour.groupId;
}

// A conversation's first block holds this many messages. The C library keeps small freed blocks
// per thread, whatever heap they came from, and gives them out again to that thread: a list's
// first one-message block was often one the database thread had allocated, and a block grows
// (realloc) in the heap it came from, so the whole conversation then grew in that thread's heap,
// under its lock, 4 KB page by page. A block this large is never kept that way, so it comes from
// the heap of the thread that holds the conversations.
constexpr qsizetype kFirstBlock = 16;

} // namespace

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
    QList<ChatMessage> &list = m_messages[conversationId];
    if (!list.isEmpty())
        shareIds(message, list.constLast());
    else if (list.capacity() == 0)
        list.reserve(kFirstBlock);
    list.append(std::move(message));
    return true;
}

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
        if (!fresh.isEmpty())
            shareIds(m, fresh.constLast());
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
    m_messages.clear();
    m_ids.clear();
}
