#pragma once

#include "cluster_bus.h"
#include "cluster_presence.h"
#include "relay_peers.h"

#include <QObject>
#include <QTimer>

class RelayHub;
class OfflineQueue;

// The instances that share this one's Redis (--redis), as the relay hub sees them: presence of
// its users there, frames and confirmations to the instances where a user has links, and the
// broadcasts that make another instance read a group or a profile again. What comes in goes to
// the hub. While Redis is unreachable every frame for another instance is reported undelivered
// (the hub keeps it in the shared database); when Redis is back the hub replays what was kept
// meanwhile to its links.
class ClusterPeers : public QObject, public RelayPeers
{
    Q_OBJECT

public:
    struct Settings
    {
        RedisAddress address;
        ClusterPresence::Settings presence;
    };

    ClusterPeers(Settings settings, RelayHub &hub, OfflineQueue &queue, QObject *parent = nullptr);
    ~ClusterPeers() override;

    void start();
    ClusterBus &bus() { return m_bus; }

    bool active() const override { return true; }
    void linkOpened(const QString &user) override { m_presence.linkOpened(user); }
    void linkClosed(const QString &user) override { m_presence.linkClosed(user); }
    QList<QByteArray> instancesOf(const QString &user) const override { return m_presence.instancesOf(user); }
    bool onlineElsewhere(const QString &user) const override;
    QStringList onlineElsewhereUsers() const override;
    void sendFrame(const QByteArray &instance, const QString &recipient, const RemoteFrame &frame,
                   Delivered delivered) override;
    void sendConfirmed(const QByteArray &origin, const QString &recipient, const QString &msgId) override;
    void groupChanged(const QString &groupId) override;
    void profileChanged(const QString &userId, const QString &avatarUrl) override;

private:
    void received(ClusterBus::Kind kind, const QByteArray &key, const QByteArray &body, const QByteArray &from);
    void broadcastReceived(ClusterBus::Event event, const QByteArray &key, const QByteArray &body);

    RelayHub &m_hub;
    OfflineQueue &m_queue;
    ClusterBus m_bus;
    ClusterPresence m_presence;
    QTimer m_recount;
};
