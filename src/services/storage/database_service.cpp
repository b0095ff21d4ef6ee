/*
 * Turns calls for messages, contacts and groups into jobs on the worker thread that owns the
 * SQLite connection, and hands back tasks for their results. A call packs its arguments by value
 * into a lambda; write() and read() first send the rows still waiting in m_queued, then submit
 * that lambda, so jobs reach the worker in call order. Single messages from bursts take another
 * path: queueMessage() gathers them, sendQueued() submits them as a group, and reportQueued()
 * passes each row's outcome to its callback. The lambdas use only their captures and the
 * connection they are given, because they may run after the service is gone.
 */
#include "services/storage/database_service.h"

#include "core/error_text.h"
#include "models/record_error.h"
#include "services/storage/chat_rows.h"
#include "services/storage/chat_schema.h"
#include "services/storage/database_error.h"
#include "services/storage/database_worker.h"
#include "services/storage/message_queries.h"
#include "services/storage/search_index.h"
#include "services/storage/sql_connection.h"

#include <QObject>

#include <algorithm>

namespace {

using Access = DatabaseWorker::Access;
using Messages = QList<ChatMessage>;

// A record reader's complaint about a row, as the database's failure.
template<typename Read>
auto readOrFail(Read read)
{
    try {
        // Only RecordError is translated here; a DatabaseError thrown by a statement inside read()
        // passes through unchanged, so callers have one failure type to handle.
        return read();
    } catch (const RecordError &e) {
        throw DatabaseError(QStringLiteral("unreadable row: ") + errorText(e));
    }
}

// Rows to records; a row that cannot be read fails the whole load with its reason.
template<typename Record>
QList<Record> readRows(const QList<RowMap> &rows, Record (*reader)(const RowMap &))
{
    return readOrFail([&] {
        QList<Record> records;
        records.reserve(rows.size());
        for (const RowMap &row : rows)
            records.append(reader(row));
        return records;
    });
}

// Inserts the row into the table, replacing a row with the same key.
void upsert(SqlConnection &c, const QString &table, const RowMap &row)
{
    // One placeholder per column: a row of three columns gives "?, ?, ?". Values are bound, but
    // the table and column names become part of the SQL text, so they must come from code and not
    // from user data. REPLACE deletes the old row before inserting, so a column missing from the
    // row falls back to its default instead of keeping its old value.
    QStringList marks(row.size(), QStringLiteral("?"));
    c.exec(
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
            .arg(table, row.columns().join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
        row.values());
}

using MessageQueries::MessageReader;

// The messages a query of MessageQueries finds, in its order, read straight from SQLite.
// One reader serves every row of a load.
Messages readMessages(SqlConnection &c, const QString &sql, const QVariantList &args,
    MessageReader &reader)
{
    return readOrFail([&] {
        Messages messages;
        messages.reserve(MessageQueries::pageSize);
        Sqlite::Query query = c.query(sql);
        for (query.addAll(args); query.step();)
            messages.append(reader.read(query));
        return messages;
    });
}

// The page queries give the newest first; callers get oldest first.
Messages oldestFirst(SqlConnection &c, const QString &sql, const QVariantList &args,
    MessageReader &reader)
{
    Messages page = readMessages(c, sql, args, reader);
    // The query has to sort newest first for its limit to keep the newest rows, so the order can
    // only be turned round once the page has been read.
    std::reverse(page.begin(), page.end());
    return page;
}

// The newest page of a one-to-one conversation, oldest first.
Messages conversationPage(
    SqlConnection &c, const QString &peerId, const QString &ownId, MessageReader &reader)
{
    // The arguments are positional: own to peer, then peer to own, one pair for each direction.
    // Their order must match the placeholders of the query.
    return oldestFirst(
        c, MessageQueries::conversationPage(), {ownId, peerId, peerId, ownId}, reader);
}

// The newest page of a group, oldest first.
Messages groupPage(SqlConnection &c, const QString &groupId, MessageReader &reader)
{
    return oldestFirst(c, MessageQueries::groupPage(), {groupId}, reader);
}

// The page just older than the anchor message; empty when the anchor query finds nothing.
// pageArgs makes the page query's arguments from the anchor's timestamp and rowid.
template<typename PageArgs>
Messages pageBefore(SqlConnection &c, const QString &anchorSql, const QVariantList &anchorArgs,
    const QString &pageSql, PageArgs pageArgs)
{
    // The anchor query must name its result columns "timestamp" and "seq", since both are looked
    // up by name below.
    const QList<RowMap> anchor = c.select(anchorSql, anchorArgs);
    if (anchor.isEmpty())
        return {};
    MessageReader reader;
    return oldestFirst(c, pageSql,
        pageArgs(anchor.first().value(u"timestamp"), anchor.first().value(u"seq")), reader);
}

// The chat file with its search index attached (SearchIndex).
std::unique_ptr<SqlConnection> openWithSearchIndex(const QString &path)
{
    // Runs on the worker thread as its opener. If attaching the index throws, the local pointer
    // closes the connection on the way out; the worker relies on that when it then checks the file
    // through a connection of its own.
    std::unique_ptr<SqlConnection> c = ChatSchema::open(path);
    SearchIndex::attach(*c, SearchIndex::pathBeside(path));
    return c;
}

} // namespace

// Services given the same directory share one worker, and the opener passed here is used only if
// this call creates it. An empty directory gives an empty path instead of "/oskel.db" in the root.
DatabaseService::DatabaseService(const QString &documentsDir)
    : m_worker(DatabaseWorker::forFile(
        documentsDir.isEmpty() ? QString() : documentsDir + QStringLiteral("/oskel.db"),
        &openWithSearchIndex))
    , m_turnEnd(std::make_unique<QObject>())
{
}

// The body runs before any member is destroyed, so the worker and m_waits are still there for this
// last submission. Destroying m_turnEnd afterwards drops an end-of-turn call that is still
// pending.
DatabaseService::~DatabaseService()
{
    // Queued rows are written all the same; their waits end with the service.
    sendQueued();
}

QString DatabaseService::path() const
{
    return m_worker->path();
}

// The task starts at once, so the work is queued before this returns, even if nobody awaits it.
// The work may run more than once, because the worker repeats a batch after a rollback; it must
// therefore leave its captures unchanged and have no effects outside the database.
QCoro::Task<> DatabaseService::write(std::function<void(SqlConnection &)> work)
{
    sendQueued(); // rows queued earlier go first
    return m_worker->submit<void>(Access::Write, std::move(work), &m_waits);
}

template<typename T>
QCoro::Task<T> DatabaseService::read(std::function<T(SqlConnection &)> work)
{
    sendQueued(); // rows queued earlier go first
    return m_worker->submit<T>(Access::Read, std::move(work), &m_waits);
}

QCoro::Task<> DatabaseService::open()
{
    sendQueued(); // rows queued earlier go first
    // The empty work is enough: the worker opens the file before it runs a batch, and a failed
    // opening fails every job of that batch, including this one.
    return m_worker->submit<void>(Access::Read, [](SqlConnection &) {}, &m_waits);
}

QCoro::Task<> DatabaseService::insertMessage(ChatMessage message)
{
    return write([message = std::move(message)](
                     SqlConnection &c) { MessageQueries::insertRow(c, message); });
}

void DatabaseService::queueMessage(const ChatMessage &message, RowDone done)
{
    // A turn that reads a long burst of messages hands them over in slices, so that the worker
    // writes one slice while this thread reads the next.
    constexpr std::size_t maxQueuedRows = 200;
    // Both vectors grow together, because reportQueued() pairs row and callback by index.
    m_queued.messages.push_back(message);
    m_queued.done.push_back(std::move(done));
    // With 450 messages in one turn, rows leave at 200 and at 400, and the last 50 go with the
    // end-of-turn call.
    if (m_queued.messages.size() >= maxQueuedRows)
        return sendQueued();
    if (m_sendScheduled)
        return;
    m_sendScheduled = true;
    QMetaObject::invokeMethod(m_turnEnd.get(), [this] { sendQueued(); }, Qt::QueuedConnection);
}

void DatabaseService::sendQueued()
{
    // Cleared even when nothing is queued, so that the next row schedules a new call. A call
    // posted before an early send still arrives; it sends whatever has gathered since, or finds
    // nothing and returns.
    m_sendScheduled = false;
    if (m_queued.messages.empty())
        return;
    // Leaves m_queued empty before anything is submitted, so a callback that queues another
    // message starts a new list.
    QueuedRows rows = std::exchange(m_queued, {});
    reportQueued(m_worker->submitEach<ChatMessage>(
                     Access::Write, std::move(rows.messages), &MessageQueries::insertRow, &m_waits),
        std::move(rows.done));
}

QCoro::Task<> DatabaseService::reportQueued(
    QCoro::Task<std::vector<std::exception_ptr>> written, std::vector<RowDone> done)
{
    // Touches nothing of the service: it may be gone when the answer comes.
    std::vector<std::exception_ptr> errors(done.size());
    try {
        errors = co_await std::move(written);
    } catch (...) {
        // The wait as a whole failed, for example with DatabaseCancelled, so every callback gets
        // that same exception. When only the second of three rows fails, the callbacks instead get
        // null, its error, null.
        std::fill(errors.begin(), errors.end(), std::current_exception());
    }
    for (std::size_t i = 0; i < done.size(); ++i)
        done[i](errors[i]);
}

QCoro::Task<> DatabaseService::updateMessageStatus(QString messageId)
{
    return setMessageStatus(std::move(messageId), MessageStatus::read);
}

QCoro::Task<> DatabaseService::setMessageStatus(QString messageId, MessageStatus status)
{
    // An id that matches no row changes nothing and still counts as success.
    return write([messageId, name = messageStatusName(status)](SqlConnection &c) {
        c.exec(QStringLiteral("UPDATE messages SET status = ? WHERE id = ?"), {name, messageId});
    });
}

QCoro::Task<> DatabaseService::deleteMessage(QString messageId)
{
    return write([messageId](SqlConnection &c) {
        c.exec(QStringLiteral("DELETE FROM messages WHERE id = ?"), {messageId});
    });
}

QCoro::Task<> DatabaseService::deleteConversation(QString id, bool isGroup)
{
    return write([id, isGroup](SqlConnection &c) {
        // In the one-to-one case id should be the peer's: the user's own id would match everything
        // they sent or received.
        if (isGroup)
            c.exec(QStringLiteral("DELETE FROM messages WHERE group_id = ?"), {id});
        else
            c.exec(QStringLiteral("DELETE FROM messages WHERE from_user = ? OR to_user = ?"),
                {id, id});
    });
}

QCoro::Task<> DatabaseService::saveContact(ChatUser user)
{
    return write([row = ChatRows::contactRow(user)](
                     SqlConnection &c) { upsert(c, QStringLiteral("contacts"), row); });
}

QCoro::Task<> DatabaseService::deleteContact(QString userId)
{
    return write([userId](SqlConnection &c) {
        c.exec(QStringLiteral("DELETE FROM contacts WHERE id = ?"), {userId});
    });
}

QCoro::Task<> DatabaseService::saveGroup(ChatGroup group)
{
    // The row is built inside the job so that a refused member id comes out of the awaited task as
    // DatabaseError; built outside, it would throw straight out of this call.
    return write([group = std::move(group)](SqlConnection &c) {
        upsert(c, QStringLiteral("groups_table"),
            readOrFail([&] { return ChatRows::groupRow(group); }));
    });
}

QCoro::Task<> DatabaseService::deleteGroup(QString groupId)
{
    return write([groupId](SqlConnection &c) {
        c.exec(QStringLiteral("DELETE FROM groups_table WHERE id = ?"), {groupId});
    });
}

QCoro::Task<Messages> DatabaseService::getMessages(QString peerId, QString ownId)
{
    return read<Messages>([peerId, ownId](SqlConnection &c) {
        MessageReader reader;
        return conversationPage(c, peerId, ownId, reader);
    });
}

QCoro::Task<Messages> DatabaseService::getGroupMessages(QString groupId)
{
    return read<Messages>([groupId](SqlConnection &c) {
        MessageReader reader;
        return groupPage(c, groupId, reader);
    });
}

QCoro::Task<DatabaseService::Pages> DatabaseService::getNewestPages(
    QStringList peerIds, QString ownId, QStringList groupIds)
{
    // One job reads all the pages, so no other job of this worker can change the data between two
    // of them. A conversation without messages still adds an empty page, which keeps each page at
    // the index of its id.
    return read<Pages>([peerIds, ownId, groupIds](SqlConnection &c) {
        MessageReader reader;
        Pages pages;
        pages.peers.reserve(peerIds.size());
        for (const QString &peerId : peerIds)
            pages.peers.append(conversationPage(c, peerId, ownId, reader));
        pages.groups.reserve(groupIds.size());
        for (const QString &groupId : groupIds)
            pages.groups.append(groupPage(c, groupId, reader));
        return pages;
    });
}

QCoro::Task<Messages> DatabaseService::getMessagesBefore(
    QString peerId, QString ownId, QString beforeMessageId)
{
    return read<Messages>([peerId, ownId, beforeMessageId](SqlConnection &c) {
        return pageBefore(c, MessageQueries::conversationAnchor(),
            {beforeMessageId, ownId, peerId, peerId, ownId},
            MessageQueries::conversationPageBefore(), [&](const QVariant &t, const QVariant &seq) {
                // Each direction takes its two ids followed by the anchor's timestamp twice and
                // its rowid, ten values in all. Capturing by reference is fine because
                // pageBefore() calls this before it returns.
                return QVariantList{ownId, peerId, t, t, seq, peerId, ownId, t, t, seq};
            });
    });
}

QCoro::Task<Messages> DatabaseService::getGroupMessagesBefore(
    QString groupId, QString beforeMessageId)
{
    return read<Messages>([groupId, beforeMessageId](SqlConnection &c) {
        return pageBefore(c, MessageQueries::groupAnchor(), {beforeMessageId, groupId},
            MessageQueries::groupPageBefore(), [&](const QVariant &t, const QVariant &seq) {
                return QVariantList{groupId, t, t, seq};
            });
    });
}

QCoro::Task<QStringList> DatabaseService::recentReceivedIds(QString ownId, int count)
{
    return read<QStringList>([ownId, count](SqlConnection &c) {
        Sqlite::Query query = c.query(QStringLiteral("SELECT id FROM messages WHERE from_user <> ? ORDER BY rowid DESC LIMIT ?"));
        // Parameters are numbered from 1, but result columns from 0. A count of 0 gives an empty
        // list, while SQLite takes a negative limit as no limit.
        query.bind(1, ownId).bind(2, count);
        QStringList ids;
        while (query.step())
            ids.append(query.text(0));
        return ids;
    });
}

QCoro::Task<Messages> DatabaseService::pendingOwnMessages(QString ownId)
{
    return read<Messages>([ownId](SqlConnection &c) {
        MessageReader reader;
        // Not reversed, unlike the pages: this query already returns the order callers expect.
        return readMessages(c, MessageQueries::pendingOwn(), {ownId}, reader);
    });
}

QCoro::Task<QList<ChatUser>> DatabaseService::loadContacts()
{
    return read<QList<ChatUser>>([](SqlConnection &c) {
        return readRows(
            c.select(QStringLiteral("SELECT id, username, avatar_url, public_key, "
                                    "is_online, last_seen, last_message, "
                                    "unread_count FROM contacts ORDER BY username ASC")),
            &ChatRows::contactFromRow);
    });
}

QCoro::Task<QList<ChatGroup>> DatabaseService::loadGroups()
{
    return read<QList<ChatGroup>>([](SqlConnection &c) {
        // Without an ORDER BY the order of the groups is unspecified, so callers that need one
        // must sort.
        return readRows(c.select(QStringLiteral("SELECT id, name, owner_id, members, avatar_url, "
                                                "last_message, unread_count FROM groups_table")),
            &ChatRows::groupFromRow);
    });
}
