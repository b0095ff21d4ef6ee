#pragma once

#include "services/storage/database_service.h"
#include "services/storage/search_index.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// Searching the stored messages of a profile (SearchIndex over its chat database), on the chat
// file's worker thread, beside the DatabaseService of the same file.
class MessageSearch
{
public:
    explicit MessageSearch(const QString &documentsDir);

    // SearchIndex::find on the worker.
    QCoro::Task<QList<SearchIndex::Hit>> find(
        QString text, QString ownId, QString inId = {}, int limit = 50);
    // Takes the history stored before the index existed into it, sliceRows messages per job so
    // that the conversation's own reads and writes go in between; completes when all is in,
    // with the number of messages looked at (0 when it already was). Throws DatabaseError.
    QCoro::Task<qint64> indexHistory(int sliceRows = 2000);
    QCoro::Task<bool> historyIndexed();

private:
    DatabaseService m_db;
    // The history indexing's waits: they end (DatabaseCancelled) when this object goes, so that
    // no coroutine is left waiting for a reply that will not be delivered.
    DatabaseWaits m_historyWaits;
};
