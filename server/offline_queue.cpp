#include "offline_queue.h"

#include "server_database.h"

OfflineQueue::OfflineQueue(ServerDatabase &db, std::function<qint64()> clock, qint64 retentionMs,
                           int maxPerRecipient)
    : m_db(db), m_clock(std::move(clock)), m_retentionMs(retentionMs), m_maxPerRecipient(maxPerRecipient)
{
}

qint64 OfflineQueue::oldestKept() const
{
    return m_clock() - m_retentionMs;
}

qint64 OfflineQueue::store(const QString &recipient, const QString &msgId, const QString &frame)
{
    QSqlQuery &count = m_db.run(
        QStringLiteral("SELECT COUNT(*) FROM pending_frames WHERE recipient_id = ?"), {recipient});
    const qint64 held = count.isActive() && count.next() ? count.value(0).toLongLong() : 0;
    count.finish();
    if (held >= m_maxPerRecipient)
        return 0;
    QSqlQuery &q = m_db.run(QStringLiteral("INSERT INTO pending_frames (recipient_id, msg_id, frame,"
                                           " created_at) VALUES (?, ?, ?, ?)"),
                            {recipient, msgId, frame, m_clock()});
    if (!q.isActive())
        return 0;
    const qint64 seq = q.lastInsertId().toLongLong();
    q.finish();
    return seq;
}

QList<OfflineQueue::Stored> OfflineQueue::pendingFor(const QString &recipient)
{
    QList<Stored> out;
    QSqlQuery &q = m_db.run(QStringLiteral("SELECT seq, msg_id, frame FROM pending_frames"
                                           " WHERE recipient_id = ? AND created_at > ? ORDER BY seq"),
                            {recipient, oldestKept()});
    while (q.isActive() && q.next())
        out.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()});
    q.finish();
    return out;
}

void OfflineQueue::remove(const std::vector<qint64> &seqs)
{
    if (seqs.empty())
        return;
    DbTransaction tx(m_db);
    for (qint64 seq : seqs)
        m_db.ok(QStringLiteral("DELETE FROM pending_frames WHERE seq = ?"), {seq});
    tx.commit();
}

void OfflineQueue::confirm(const QString &recipient, const QStringList &msgIds)
{
    if (msgIds.isEmpty())
        return;
    DbTransaction tx(m_db);
    for (const QString &id : msgIds) {
        m_db.ok(QStringLiteral("DELETE FROM pending_frames WHERE recipient_id = ? AND msg_id = ?"),
                {recipient, id});
    }
    tx.commit();
}

void OfflineQueue::purgeExpired()
{
    m_db.ok(QStringLiteral("DELETE FROM pending_frames WHERE created_at <= ?"), {oldestKept()});
}
