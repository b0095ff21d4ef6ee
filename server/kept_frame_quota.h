#pragma once

#include <QHash>
#include <QString>

#include <utility>

// What the kept frames take, in bytes and in frames, per recipient, per (sender, recipient) and
// per sender, and whether one more fits under the bounds of each. The counts live in memory:
// the offline queue fills them from its table once and then follows every write and delete.
class KeptFrameQuota
{
public:
    struct Usage
    {
        qint64 bytes = 0;
        qint64 frames = 0;
    };
    struct Limits
    {
        Usage perRecipient;       // all senders' frames for one recipient
        Usage perSenderRecipient; // one sender's frames for one recipient: a share well below
                                  // the recipient's, so that others still have room
        Usage perSender;          // one sender's frames for all recipients
    };

    explicit KeptFrameQuota(Limits limits) : m_limits(limits) {}

    // Whether one more frame of `bytes` from sender to recipient stays within every bound.
    bool admits(const QString &sender, const QString &recipient, qint64 bytes) const;
    // Counts `used` (a frame, or what the table holds for the pair) in, or out with negative values.
    void add(const QString &sender, const QString &recipient, Usage used);
    void clear();

private:
    using Pair = std::pair<QString, QString>; // (sender, recipient)

    Limits m_limits;
    QHash<QString, Usage> m_byRecipient;
    QHash<Pair, Usage> m_byPair;
    QHash<QString, Usage> m_bySender;
};
