#pragma once

#include "kept_frame_quota.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string_view>
#include <vector>

class ServerDatabase;

// Relay frames kept for a user: chat frames that found the user offline, and those sent to a
// client that confirms what it received. Oldest first; dropped after the retention time.
class OfflineQueue
{
public:
    struct Stored
    {
        qint64 seq;
        QString msgId;
        QString frame;
    };

    // forEachPending reads readPageRows rows at a time (PostgreSQL sends a statement's every row
    // at once, however few are visited).
    OfflineQueue(ServerDatabase &db, std::function<qint64()> clock, qint64 retentionMs,
                 KeptFrameQuota::Limits limits, int readPageRows);

    // 0 when it could not be kept (a bound of the recipient, of the sender, or of the sender's
    // share of the recipient is reached, or the write failed). The frame is its UTF-8 text.
    qint64 store(const QString &sender, const QString &recipient, const QString &msgId, std::string_view frame);
    // The last store() that kept nothing failed because the disk is full (not a bound).
    bool lastStoreFoundDiskFull() const { return m_storeFoundDiskFull; }
    // The kept frames of a recipient, oldest first: how many, and each in turn from the first
    // after `afterSeq` while the rows are read (so the first can be on its way before the last is
    // read); the walk ends early when visit returns false (read a page, go on after its last seq).
    // visit may run other statements (a socket that fails while writing closes its session, which
    // records the user's last-seen time).
    qsizetype pendingCount(const QString &recipient);
    void forEachPending(const QString &recipient, qint64 afterSeq, const std::function<bool(const Stored &)> &visit);
    void remove(const std::vector<qint64> &seqs);
    void confirm(const QString &recipient, const QStringList &msgIds);
    void purgeExpired();
    // The counts are read from the table again at the next use (servers sharing the database
    // keep frames the counts here do not see).
    void recount() { m_counted = false; }
    ServerDatabase &database() { return m_db; }

private:
    qint64 oldestKept() const;
    // The quota's counts, read from the table on first use and again after a write that was
    // undone (they had taken it in); then kept up to date here.
    KeptFrameQuota &quota();
    // A frame that does not fit may fit once the frames past the retention time are gone.
    bool purgedSinceDue();

    ServerDatabase &m_db;
    std::function<qint64()> m_clock;
    qint64 m_retentionMs;
    qint64 m_readPageRows;
    KeptFrameQuota m_quota;
    bool m_counted = false;
    bool m_storeFoundDiskFull = false;
    quint64 m_failedBatchesSeen = 0;
    qint64 m_lastPurge = 0;
};
