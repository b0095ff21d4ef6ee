/*
 * Keeps running totals of kept frames in three tables and tells whether one more frame fits.
 * Adding checks no bound, so a caller that wants the limits held has to ask first.
 */
#include "kept_frame_quota.h"

namespace {
bool fits(const KeptFrameQuota::Usage &used, const KeptFrameQuota::Usage &bound, qint64 bytes)
{
    // The frame bound is strict because the new frame is not counted yet, while bytes may land
    // exactly on theirs: with 90 of 100 used, 10 more fit and 11 do not.
    return used.frames < bound.frames && used.bytes + bytes <= bound.bytes;
}

// Entries that fall to nothing go, so that the tables hold only those with kept frames.
template<typename Key>
void addTo(QHash<Key, KeptFrameQuota::Usage> &table, const Key &key, KeptFrameQuota::Usage used)
{
    auto it = table.find(key);
    if (it == table.end())
        it = table.insert(key, {});
    it->bytes += used.bytes;
    it->frames += used.frames;
    if (it->frames <= 0)
        table.erase(it);
}
} // namespace

bool KeptFrameQuota::admits(const QString &sender, const QString &recipient, qint64 bytes) const
{
    return fits(m_byRecipient.value(recipient), m_limits.perRecipient, bytes)
        && fits(m_byPair.value(Pair(sender, recipient)), m_limits.perSenderRecipient, bytes)
        && fits(m_bySender.value(sender), m_limits.perSender, bytes);
}

void KeptFrameQuota::add(const QString &sender, const QString &recipient, Usage used)
{
    addTo(m_byRecipient, recipient, used);
    addTo(m_byPair, Pair(sender, recipient), used);
    addTo(m_bySender, sender, used);
}

void KeptFrameQuota::clear()
{
    m_byRecipient.clear();
    m_byPair.clear();
    m_bySender.clear();
}
