/*
 * Stores AI conversations and messages by handing small SQL functions to a shared database worker
 * and returning its tasks. Loaded rows pass through readRows on the worker, while a saved record
 * becomes a row before it is sent through write. Only the two list queries swallow an open
 * failure, so callers of the other operations must be ready for it.
 */
#include "services/ai/ai_database.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "models/record_error.h"
#include "services/ai/ai_schema.h"
#include "services/storage/database_worker.h"
#include "services/storage/sql_connection.h"

namespace {

using Access = DatabaseWorker::Access;

// Rows to records; a row that does not fit fails the whole query with its reason.
template<typename Record>
QList<Record> readRows(const QList<RowMap> &rows)
{
    QList<Record> records;
    records.reserve(rows.size());
    try {
        for (const RowMap &row : rows)
            records.append(Record::fromMap(row));
    } catch (const RecordError &e) {
        // Rewrapped so that callers meet one error type. It is not an OpenError, so
        // emptyWhenUnavailable lets it through and an unreadable row does not look like an empty
        // list.
        throw DatabaseError(QStringLiteral("unreadable row: ") + errorText(e));
    }
    return records;
}

// Inserts the row into the table, replacing a row with the same id.
void upsert(SqlConnection &c, const QString &table, const RowMap &row)
{
    const QStringList marks(row.size(), QStringLiteral("?"));
    // Only the values are bound; table and column names become part of the SQL, so they must come
    // from code. The columns id and title would give "(id, title) VALUES (?, ?)". REPLACE deletes
    // the old row and inserts a new one with a higher rowid, so a record saved again counts as the
    // later one among equal times.
    c.exec(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
               .arg(table, row.columns().join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
        row.values());
}

// The rows of the query with one argument, as records.
template<typename Record>
std::function<QList<Record>(SqlConnection &)> selectRecords(const QString &sql, const QString &arg)
{
    // Captures copies, because the function runs after the arguments of this call are gone.
    return [sql, arg](SqlConnection &c) { return readRows<Record>(c.select(sql, {arg})); };
}

// A list query's result, or an empty list when the file cannot be opened.
template<typename Record>
QCoro::Task<QList<Record>> emptyWhenUnavailable(QCoro::Task<QList<Record>> query)
{
    try {
        co_return co_await std::move(query);
    } catch (const AISchema::OpenError &e) {
        logLine(QStringLiteral("[AI] Database unavailable: ") + errorText(e));
    }
    // Reached only after an OpenError; any other exception leaves through the co_await.
    co_return QList<Record>();
}

const QString kConversationColumns = QStringLiteral("id, model_id, title, created_at");

} // namespace

// An empty directory keeps the path empty, where plain joining would give "/ai_chat.db" at the
// root of the file system.
AIDatabase::AIDatabase(const QString &documentsDir)
    : m_worker(DatabaseWorker::forFile(
        documentsDir.isEmpty() ? QString() : documentsDir + u'/' + QLatin1String(AISchema::fileName),
        &AISchema::open))
{
}

QString AIDatabase::path() const
{
    return m_worker->path();
}

QCoro::Task<> AIDatabase::write(std::function<void(SqlConnection &)> work)
{
    return m_worker->submit<void>(Access::Write, std::move(work));
}

QCoro::Task<> AIDatabase::open()
{
    return m_worker->submit<void>(Access::Read, [](SqlConnection &) {});
}

QCoro::Task<QList<AIConversation>> AIDatabase::loadConversations(QString modelId)
{
    return emptyWhenUnavailable(m_worker->submit<QList<AIConversation>>(Access::Read,
        selectRecords<AIConversation>(QStringLiteral("SELECT ") + kConversationColumns
                + QStringLiteral(" FROM conversations WHERE model_id = ? ORDER BY created_at DESC, rowid DESC"),
            modelId)));
}

QCoro::Task<QList<AIMessage>> AIDatabase::loadMessages(QString conversationId)
{
    return emptyWhenUnavailable(m_worker->submit<QList<AIMessage>>(Access::Read,
        selectRecords<AIMessage>(QStringLiteral("SELECT id, conversation_id, role, content, timestamp FROM ai_messages "
                                                "WHERE conversation_id = ? ORDER BY timestamp ASC, rowid ASC"),
            conversationId)));
}

QCoro::Task<std::optional<AIConversation>> AIDatabase::findConversation(QString conversationId)
{
    // Not wrapped in emptyWhenUnavailable: nullopt means the file was read and holds no such id,
    // while a file that cannot be opened throws.
    return m_worker->submit<std::optional<AIConversation>>(Access::Read,
        [conversationId](SqlConnection &c) -> std::optional<AIConversation> {
            const auto found = readRows<AIConversation>(c.select(
                QStringLiteral("SELECT ") + kConversationColumns + QStringLiteral(" FROM conversations WHERE id = ?"),
                {conversationId}));
            if (found.isEmpty())
                return std::nullopt;
            return found.first();
        });
}

QCoro::Task<> AIDatabase::saveConversation(AIConversation conversation)
{
    return write([row = conversation.toMap()](SqlConnection &c) { upsert(c, QStringLiteral("conversations"), row); });
}

QCoro::Task<> AIDatabase::saveMessage(AIMessage message)
{
    return write([row = message.toMap()](SqlConnection &c) { upsert(c, QStringLiteral("ai_messages"), row); });
}

QCoro::Task<> AIDatabase::deleteConversation(QString conversationId)
{
    return write([conversationId](SqlConnection &c) {
        // The tables declare no foreign key, so without this statement the messages would stay
        // behind without their conversation.
        c.exec(QStringLiteral("DELETE FROM ai_messages WHERE conversation_id = ?"), {conversationId});
        c.exec(QStringLiteral("DELETE FROM conversations WHERE id = ?"), {conversationId});
    });
}
