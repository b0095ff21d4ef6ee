#include "services/chat/local_data_load.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "services/chat/contact_book.h"
#include "services/chat/conversation_store.h"
#include "services/storage/database_service.h"

namespace {

// The stored contacts go into the book offline, except those it already holds (added or
// brought meanwhile, so fresher); their ids in the stored order.
QStringList putStoredContacts(ContactBook &book, QList<ChatUser> contacts)
{
    QStringList ids;
    ids.reserve(contacts.size());
    for (ChatUser &contact : contacts) {
        ids.append(contact.id);
        contact.online = false;
        if (!book.hasContact(contact.id))
            book.putContact(std::move(contact));
    }
    return ids;
}

// The stored groups go into the book, except those it holds and those the user has left.
QStringList putStoredGroups(ContactBook &book, const QList<ChatGroup> &groups)
{
    QStringList ids;
    ids.reserve(groups.size());
    for (const ChatGroup &group : groups) {
        ids.append(group.id);
        if (!book.hasGroup(group.id) && !book.hasLeft(group.id))
            book.putGroup(group);
    }
    return ids;
}

} // namespace

LocalDataLoad::LocalDataLoad(ChatContext &context)
    : m_ctx(context)
{
}

LocalDataLoad::~LocalDataLoad()
{
    m_lifetime.end();
}

void LocalDataLoad::stop()
{
    ++m_session;
    m_running = false;
    m_held.clear();
}

QCoro::Task<> LocalDataLoad::start(std::function<void()> listed, std::function<void()> loaded)
{
    stop();
    m_running = true;
    const Lifetime::Guard alive = m_lifetime.guard();
    const quint64 session = m_session;
    const auto current = [&] { return alive && m_session == session; };
    try {
        QList<ChatUser> contacts = co_await m_ctx.db.loadContacts();
        if (!current())
            co_return;
        const QStringList peerIds = putStoredContacts(m_ctx.book, std::move(contacts));
        const QList<ChatGroup> groups = co_await m_ctx.db.loadGroups();
        if (!current())
            co_return;
        const QStringList groupIds = putStoredGroups(m_ctx.book, groups);
        listed();
        if (!current())
            co_return;

        // Every conversation's newest page in one trip to the database thread. Messages sent
        // meanwhile stay behind the stored ones.
        DatabaseService::Pages pages = co_await m_ctx.db.getNewestPages(peerIds, m_ctx.ownId(), groupIds);
        if (!current())
            co_return;
        m_ctx.conversations.prependPages(peerIds, std::move(pages.peers));
        m_ctx.conversations.prependPages(groupIds, std::move(pages.groups));
        // As many as the server keeps for a user: any of them may come again.
        m_ctx.conversations.setStoredBefore(co_await m_ctx.db.recentReceivedIds(m_ctx.ownId(), 10'000));
        if (!current())
            co_return;
    } catch (const std::exception &e) {
        if (!current())
            co_return;
        logLine(QStringLiteral("[DB] Load error: ") + errorText(e));
    }
    m_running = false;
    loaded();
    if (current())
        releaseHeld();
}

void LocalDataLoad::releaseHeld()
{
    // Each event runs as if it had just arrived; one of them may end the session.
    const quint64 session = m_session;
    const Lifetime::Guard alive = m_lifetime.guard();
    for (const std::function<void()> &event : std::exchange(m_held, {})) {
        if (!alive || m_session != session)
            return;
        event();
    }
}
