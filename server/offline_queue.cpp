/*
 * Keeps relay frames in the pending_frames table and bounds them with counts held in memory. store
 * asks the quota before it inserts, and each delete returns the sender, recipient and size of its
 * rows, so the counts follow without another read of the table. The counts are loaded through
 * quota() and must be loaded before rows are deleted, or those rows would be missing already and
 * then be subtracted as well. When a write may have been undone, m_counted is cleared and the next
 * use counts again.
 */
#include "offline_queue.h"

#include "server_database.h"

#include <algorithm>

namespace {
// A frame refused for a full bound first has the expired frames purged, at most this often.
constexpr qint64 purgeOnRefusalIntervalMs = 60'000;

using Sql = ServerDatabase::Text;
using Row = ServerDatabase::Row;

const Sql countKept(QStringLiteral("SELECT sender_id, recipient_id, SUM(bytes), COUNT(*) FROM pending_frames "
                                   "GROUP BY sender_id, recipient_id"));
const Sql insertFrame(QStringLiteral("INSERT INTO pending_frames (recipient_id, msg_id, frame, created_at, sender_id, bytes) "
                                     "VALUES (?, ?, ?, ?, ?, ?) RETURNING seq"));
const Sql countPending(QStringLiteral("SELECT COUNT(*) FROM pending_frames WHERE recipient_id = ? AND created_at > ?"));
// Pages go on from the last seq instead of an offset, so rows deleted between two pages do not
// make the walk skip others.
const Sql readPending(QStringLiteral("SELECT seq, msg_id, frame FROM pending_frames "
                                     "WHERE recipient_id = ? AND seq > ? AND created_at > ? ORDER BY seq LIMIT ?"));
const Sql deleteBySeq(QStringLiteral("DELETE FROM pending_frames WHERE seq = ? RETURNING sender_id, recipient_id, bytes"));
const Sql deleteByMsgId(QStringLiteral("DELETE FROM pending_frames WHERE recipient_id = ? AND msg_id = ? "
                                       "RETURNING sender_id, recipient_id, bytes"));
const Sql deleteExpired(QStringLiteral("DELETE FROM pending_frames WHERE created_at <= ? "
                                       "RETURNING sender_id, recipient_id, bytes"));

std::string_view view(const QByteArray &utf8)
{
    return std::string_view(utf8.constData(), size_t(utf8.size()));
}

// The column's text as the UTF-8 it was stored as.
QString text(const Row &row, int column)
{
    return QString::fromUtf8(row.utf8(column));
}

// Runs a DELETE ... RETURNING sender_id, recipient_id, bytes and counts the deleted frames out.
bool deleteCounted(ServerDatabase &db, KeptFrameQuota &quota, const Sql &sql, ServerDatabase::Values values)
{
    return db.run(sql, values, [&](const Row &row) {
        quota.add(text(row, 0), text(row, 1), {-row.integer(2), -1});
        return true;
    });
}
} // namespace

// At least one row a page: with 0, forEachPending would take each empty page for a full one and
// never end.
OfflineQueue::OfflineQueue(ServerDatabase &db, std::function<qint64()> clock, qint64 retentionMs,
                           KeptFrameQuota::Limits limits, int readPageRows)
    : m_db(db), m_clock(std::move(clock)), m_retentionMs(retentionMs), m_readPageRows(std::max(readPageRows, 1)),
      m_quota(limits)
{
}

// With a clock of 1,000,000 and a retention of 600,000 this is 400,000: a frame created at 400,000
// is expired, one created at 400,001 is still kept.
qint64 OfflineQueue::oldestKept() const
{
    return m_clock() - m_retentionMs;
}

KeptFrameQuota &OfflineQueue::quota()
{
    if (m_failedBatchesSeen != m_db.failedBatches()) {
        m_failedBatchesSeen = m_db.failedBatches();
        m_counted = false; // the counts took in writes which were undone
    }
    if (!m_counted) {
        // The columns ahead of the frame: its text is not read.
        m_quota.clear();
        // When the read fails m_counted stays false, so the next use clears the partial counts and
        // tries again.
        m_counted = m_db.run(countKept, {}, [&](const Row &row) {
            m_quota.add(text(row, 0), text(row, 1), {row.integer(2), row.integer(3)});
            return true;
        });
    }
    return m_quota;
}

bool OfflineQueue::purgedSinceDue()
{
    // After a purge at 100,000 a refusal at 130,000 gets false, and one at 160,000 purges again. A
    // last purge of 0 means none has run yet.
    const qint64 now = m_clock();
    if (m_lastPurge && now - m_lastPurge < purgeOnRefusalIntervalMs)
        return false;
    purgeExpired();
    return true;
}

qint64 OfflineQueue::store(const QString &sender, const QString &recipient, const QString &msgId,
                           std::string_view frame)
{
    const qint64 bytes = qint64(frame.size());
    m_storeFoundDiskFull = false;
    if (!quota().admits(sender, recipient, bytes)
        && !(purgedSinceDue() && quota().admits(sender, recipient, bytes)))
        return 0;
    const QByteArray from = sender.toUtf8();
    const QByteArray to = recipient.toUtf8();
    const QByteArray id = msgId.toUtf8();
    qint64 seq = 0;
    const auto written = [&](const Row &row) {
        seq = row.integer(0);
        return false;
    };
    if (!m_db.run(insertFrame, {view(to), view(id), frame, m_clock(), view(from), bytes}, written)) {
        m_storeFoundDiskFull = m_db.lastFailureWasFull();
        return 0;
    }
    // Added to m_quota directly: quota() could read the table again here, with the new row already
    // in it, and the frame would count twice.
    m_quota.add(sender, recipient, {bytes, 1});
    return seq;
}

// The rows of a recipient that are still kept are those not past the retention time.
qsizetype OfflineQueue::pendingCount(const QString &recipient)
{
    const QByteArray to = recipient.toUtf8();
    qsizetype n = 0;
    m_db.run(countPending, {view(to), oldestKept()}, [&](const Row &row) {
        n = qsizetype(row.integer(0));
        return false;
    });
    return n;
}

void OfflineQueue::forEachPending(const QString &recipient, qint64 afterSeq,
                                  const std::function<bool(const Stored &)> &visit)
{
    const QByteArray to = recipient.toUtf8();
    bool more = true;
    // Starts as a full page so that the first read happens. With pages of 100, 250 rows come as
    // 100, 100 and 50, and the short page ends the walk; 200 rows take a third, empty read.
    qint64 rows = m_readPageRows;
    while (more && rows == m_readPageRows) {
        rows = 0;
        const bool read = m_db.run(readPending, {view(to), afterSeq, oldestKept(), m_readPageRows}, [&](const Row &row) {
            ++rows;
            afterSeq = row.integer(0);
            more = visit({afterSeq, text(row, 1), text(row, 2)});
            return more;
        });
        more = more && read;
    }
}

// A seq that is already gone or listed twice finds no row to delete, so nothing is counted out for
// it a second time.
void OfflineQueue::remove(const std::vector<qint64> &seqs)
{
    if (seqs.empty())
        return;
    KeptFrameQuota &counts = quota();
    DbTransaction tx(m_db);
    for (qint64 seq : seqs)
        deleteCounted(m_db, counts, deleteBySeq, {seq});
    // The rows are back in the table, but the loop has already taken them out of the counts.
    if (!tx.commit())
        m_counted = false; // undone: count again
}

void OfflineQueue::confirm(const QString &recipient, const QStringList &msgIds)
{
    if (msgIds.isEmpty())
        return;
    KeptFrameQuota &counts = quota();
    DbTransaction tx(m_db);
    const QByteArray to = recipient.toUtf8();
    for (const QString &msgId : msgIds) {
        const QByteArray id = msgId.toUtf8();
        deleteCounted(m_db, counts, deleteByMsgId, {view(to), view(id)});
    }
    if (!tx.commit())
        m_counted = false;
}

void OfflineQueue::purgeExpired()
{
    // Set before the delete, so a purge that fails also holds back the next one on refusal for the
    // full interval.
    m_lastPurge = m_clock();
    KeptFrameQuota &counts = quota();
    if (!deleteCounted(m_db, counts, deleteExpired, {oldestKept()}))
        m_counted = false;
}
