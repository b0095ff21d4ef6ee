/*
 * Turns a changing search text into result rows. setQuery restarts a single-shot timer whose end
 * runs searchNow, which waits for the hits and hands them to the result model, with nameOf to turn
 * ids into names. Searches can overlap, so m_query decides which answer counts.
 */
#include "screens/search/search_controller.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/storage/message_search.h"

#include <QPointer>

SearchController::SearchController(MessageSearch &search, ChatService &chat, AuthService &auth, QString inId,
                                   QObject *parent)
    : QObject(parent)
    , m_search(search)
    , m_chat(chat)
    , m_auth(auth)
    , m_inId(std::move(inId))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(kDelayMs);
    connect(&m_delay, &QTimer::timeout, this, [this] { searchNow(); });
}

void SearchController::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    // Starting a running timer restarts it: changes at 0 and 100 ms give one search at 250 ms.
    m_delay.start();
}

QCoro::Task<> SearchController::searchNow()
{
    // A direct call also cancels the pending delay, so the same text is not searched again.
    m_delay.stop();
    const QString query = m_query;
    const QString ownId = m_auth.userId().value_or(QString());
    QPointer<SearchController> self(this);
    // Stays empty when the search throws, so a failure clears the old rows.
    QList<SearchIndex::Hit> hits;
    try {
        hits = co_await m_search.find(query, ownId, m_inId);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Search failed: ") + errorText(e));
    }
    if (!self || query != m_query)
        co_return; // gone, or a newer query is on its way
    m_results.update(hits, query, ownId, [this](const QString &id, bool isGroup) { return nameOf(id, isGroup); });
    m_noResults = hits.isEmpty() && !query.trimmed().isEmpty();
    emit resultsChanged();
}

QString SearchController::nameOf(const QString &id, bool isGroup) const
{
    if (isGroup) {
        const ChatGroup *group = m_chat.group(id);
        return group ? group->name : id;
    }
    const ChatUser *user = m_chat.contact(id);
    return user ? user->username : id;
}
