#include "offline_queue.h"

#include "server_database.h"

namespace {
std::string_view view(const QByteArray &utf8)
{
    return std::string_view(utf8.constData(), size_t(utf8.size()));
}
} // namespace

OfflineQueue::OfflineQueue(ServerDatabase &db, std::function<qint64()> clock, qint64 retentionMs,
                           int maxPerRecipient)
    : m_db(db), m_clock(std::move(clock)), m_retentionMs(retentionMs), m_maxPerRecipient(maxPerRecipient)
{
}

qint64 OfflineQueue::oldestKept() const
{
    return m_clock() - m_retentionMs;
}

qint64 &OfflineQueue::held(const QString &recipient)
{
    if (m_failedBatchesSeen != m_db.failedBatches()) {
        m_failedBatchesSeen = m_db.failedBatches();
        m_held.clear(); // counts that took in writes which were undone
    }
    auto it = m_held.find(recipient);
    if (it == m_held.end()) {
        QSqlQuery &count = m_db.run(
            QStringLiteral("SELECT COUNT(*) FROM pending_frames WHERE recipient_id = ?"), {recipient});
        const qint64 n = count.isActive() && count.next() ? count.value(0).toLongLong() : 0;
        count.finish();
        it = m_held.insert(recipient, n);
    }
    return *it;
}

qint64 OfflineQueue::store(const QString &recipient, const QString &msgId, std::string_view frame)
{
    qint64 &count = held(recipient);
    if (count >= m_maxPerRecipient)
        return 0;
    const QByteArray to = recipient.toUtf8();
    const QByteArray id = msgId.toUtf8();
    ServerDatabase::WriteResult written;
    if (!m_db.write("INSERT INTO pending_frames (recipient_id, msg_id, frame, created_at) VALUES (?, ?, ?, ?)",
                    {view(to), view(id), frame, m_clock()},
                    &written))
        return 0;
    ++count;
    return written.lastInsertId;
}

// The rows of a recipient that are still kept are those not past the retention time.
qsizetype OfflineQueue::pendingCount(const QString &recipient)
{
    const QByteArray to = recipient.toUtf8();
    qsizetype n = 0;
    m_db.read("SELECT COUNT(*) FROM pending_frames WHERE recipient_id = ? AND created_at > ?", {view(to), oldestKept()},
              [&](const ServerDatabase::DirectRow &row) {
                  n = qsizetype(row.integer(0));
                  return false;
              });
    return n;
}

void OfflineQueue::forEachPending(const QString &recipient, qint64 afterSeq,
                                  const std::function<bool(const Stored &)> &visit)
{
    const QByteArray to = recipient.toUtf8();
    m_db.read("SELECT seq, msg_id, frame FROM pending_frames WHERE recipient_id = ? AND seq > ? AND created_at > ? ORDER BY seq",
              {view(to), afterSeq, oldestKept()}, [&](const ServerDatabase::DirectRow &row) {
                  return visit({row.integer(0), row.text(1), row.text(2)});
              });
}

void OfflineQueue::remove(const std::vector<qint64> &seqs)
{
    if (seqs.empty())
        return;
    DbTransaction tx(m_db);
    for (qint64 seq : seqs)
        m_db.ok(QStringLiteral("DELETE FROM pending_frames WHERE seq = ?"), {seq});
    tx.commit();
    m_held.clear(); // whose rows they were is not known here: count again when needed
}

void OfflineQueue::confirm(const QString &recipient, const QStringList &msgIds)
{
    if (msgIds.isEmpty())
        return;
    DbTransaction tx(m_db);
    qint64 removed = 0;
    const QByteArray to = recipient.toUtf8();
    for (const QString &msgId : msgIds) {
        const QByteArray id = msgId.toUtf8();
        ServerDatabase::WriteResult written;
        if (m_db.write("DELETE FROM pending_frames WHERE recipient_id = ? AND msg_id = ?",
                       {view(to), view(id)},
                       &written))
            removed += written.changes;
    }
    if (tx.commit()) {
        if (auto it = m_held.find(recipient); it != m_held.end())
            *it = qMax<qint64>(0, *it - removed);
    } else {
        m_held.remove(recipient);
    }
}

void OfflineQueue::purgeExpired()
{
    m_db.ok(QStringLiteral("DELETE FROM pending_frames WHERE created_at <= ?"), {oldestKept()});
    m_held.clear();
}
