#pragma once

#include "cluster_bus.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

// Who is online on which instance, held in Redis with entries that expire with their instance:
//   oskel:instance:<id>  "1", PX ttl, refreshed every refresh period while the instance lives
//   oskel:links:<id>     hash user -> link count (field "" holds the change number), PX ttl
//   oskel:instances      the ids; a refresh drops ids whose instance key has expired
// Each instance keeps a copy of the others' hashes: read whole when an instance first shows up
// (and after Redis comes back), then kept current by the Presence events they broadcast, so a
// lookup costs no round trip. An instance that stops refreshing (killed, cut off) disappears
// from everyone's view within ttl + refresh; an instance cut off from Redis for longer than ttl
// forgets the others likewise. Users are the hub's user ids.
class ClusterPresence : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int ttlMs = 5000;
        int refreshMs = 1000;
    };

    ClusterPresence(ClusterBus &bus, Settings settings, QObject *parent = nullptr);

    void start();
    // The hub's own links: counted here, written to Redis and broadcast on the first and last.
    void linkOpened(const QString &user);
    void linkClosed(const QString &user);

    // Other instances where user has links (this one is never listed: the hub knows its own).
    QList<QByteArray> instancesOf(const QString &user) const;
    bool isOnline(const QString &user) const { return m_local.contains(user) || m_where.contains(user); }
    QStringList onlineUsers() const;
    QList<QByteArray> liveInstances() const { return m_remote.keys(); }

signals:
    // A user's first link anywhere opened, or the last one anywhere closed or expired.
    void presenceChanged(const QString &user, bool online);

private:
    struct Remote
    {
        QSet<QString> users;
        qint64 seq = -1;      // the newest change applied
        bool fetched = false; // read whole since Redis last came back
    };

    void refresh();
    void republish();
    void writeLocal(const QString &user);
    void liveListed(const QList<QByteArray> &live);
    void fetch(const QByteArray &instance);
    void fetched(const QByteArray &instance, const RedisReply &reply);
    void presenceEvent(const QByteArray &instance, const QByteArray &key, const QByteArray &body);
    void setRemote(const QByteArray &instance, const QString &user, bool present);
    void dropInstance(const QByteArray &instance);
    void changing(const QString &user, bool wasOnline);

    ClusterBus &m_bus;
    Settings m_settings;
    QByteArray m_instanceKey;
    QByteArray m_linksKey;
    QHash<QString, int> m_local;
    qint64 m_seq = 0;
    QHash<QByteArray, Remote> m_remote;
    QHash<QString, QSet<QByteArray>> m_where; // remote index: user -> instances
    QSet<QByteArray> m_fetching;
    QTimer m_refresh;
    QElapsedTimer m_upFor;   // since Redis came back (valid while available)
    QElapsedTimer m_downFor; // since Redis went (valid while unavailable)
};
