#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// A relay frame passed to another instance for its links of one user. How the origin treats it
// tells the receiver what to do with a chat frame besides writing it to the user's links:
//   Signal: nothing (signalling, or a chat frame without an id: kept by the receiver only when
//           the user has no link there any more)
//   Kept:   the origin stored it in the shared kept frames as `seq`; the receiver's links confirm
//           it there, or the receiver drops it once none of them confirms (unless `keptForOrigin`:
//           the origin's own links of the user still have to confirm it)
//   Held:   the origin holds it in memory until the receiver says Confirmed (a link confirmed
//           it, or the receiver kept it, or its links do not confirm)
struct RemoteFrame
{
    enum class Mode : char { Signal = 'S', Kept = 'K', Held = 'H' };
    Mode mode = Mode::Signal;
    bool chat = false;
    bool keptForOrigin = false;
    qint64 seq = 0;
    QString msgId;
    QString senderId;
    std::string utf8;

    // Signalling (or a frame the server made) for the user's links there.
    static RemoteFrame signal(std::string utf8)
    {
        RemoteFrame frame;
        frame.utf8 = std::move(utf8);
        return frame;
    }
    QByteArray encode() const;
    // False for bytes that are not a whole frame record.
    static bool decode(const QByteArray &bytes, RemoteFrame *out);
};

// What the relay hub asks of the instances it shares its users with. Alone (no --redis) this
// is the no-op base: nobody is online elsewhere and nothing is sent.
class RelayPeers
{
public:
    using Delivered = std::function<void(bool delivered)>;
    virtual ~RelayPeers() = default;

    virtual bool active() const { return false; }
    // The hub's first link of a user opened, its last one closed.
    virtual void linkOpened(const QString &) {}
    virtual void linkClosed(const QString &) {}
    // Other instances where the user has links.
    virtual QList<QByteArray> instancesOf(const QString &) const { return {}; }
    virtual bool onlineElsewhere(const QString &) const { return false; }
    virtual QStringList onlineElsewhereUsers() const { return {}; }

    virtual void sendFrame(const QByteArray &, const QString &, const RemoteFrame &, Delivered = {}) {}
    // A link here confirmed (or this instance kept) a frame another instance holds.
    virtual void sendConfirmed(const QByteArray &, const QString &, const QString &) {}
    // Another instance's copy of a group or a profile is stale.
    virtual void groupChanged(const QString &) {}
    virtual void profileChanged(const QString &, const QString &) {}
};
