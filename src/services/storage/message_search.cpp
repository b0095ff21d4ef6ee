/*
 * Runs each search operation as a job on the database worker and hands the result back as a task.
 * Searches and the completeness check are single read jobs, while history indexing is a loop of
 * write jobs.
 */
#include "services/storage/message_search.h"

#include "services/storage/database_worker.h"

using Access = DatabaseWorker::Access;

MessageSearch::MessageSearch(const QString &documentsDir)
    : m_db(documentsDir)
{
}

QCoro::Task<QList<SearchIndex::Hit>> MessageSearch::find(
    QString text, QString ownId, QString inId, int limit)
{
    return m_db.worker().submit<QList<SearchIndex::Hit>>(Access::Read,
        [text, ownId, inId, limit](SqlConnection &c) {
            return SearchIndex::find(c, text, ownId, inId, limit);
        });
}

QCoro::Task<qint64> MessageSearch::indexHistory(int sliceRows)
{
    // Holds the worker across its waits; should this object go, they end in DatabaseCancelled.
    const std::shared_ptr<DatabaseWorker> worker = m_db.worker().shared_from_this();
    qint64 seen = 0;
    for (;;) {
        // With 4500 unindexed rows and slices of 2000, the jobs return 2000, 2000, 500 and 0; that
        // last empty one records completion.
        const int slice = co_await worker->submit<int>(
            Access::Write, [sliceRows](SqlConnection &c) { return SearchIndex::indexSome(c, sliceRows); },
            &m_historyWaits);
        if (slice == 0)
            co_return seen;
        seen += slice;
    }
}

QCoro::Task<bool> MessageSearch::historyIndexed()
{
    return m_db.worker().submit<bool>(
        Access::Read, [](SqlConnection &c) { return SearchIndex::complete(c); });
}
