#pragma once

#include "cluster_wire.h"
#include "redis_connection.h"
#include "redis_subscriber.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

// The link between oskel-server instances that share one Redis. Each instance has a random id and
// listens on its own channel (oskel:bus:<id>) and on one broadcast channel (oskel:events).
// send() passes a record to one instance; the records of one turn of the event loop for the same
// channel go in one PUBLISH. Its callback says whether the instance got it: false when Redis is
// unreachable or no instance listens on that channel any more (the caller keeps or refuses the
// frame instead of losing it). A record that reached Redis can still be lost if the receiving
// instance's subscription drops at that moment: frames that must not be lost go through the ack
// path (kept until confirmed).
class ClusterBus : public QObject
{
    Q_OBJECT

public:
    // Records for one instance.
    enum class Kind : quint8 {
        Frame = 1,     // key: recipient user, body: the frame to write to each of its links
        Confirmed = 2, // key: the confirming recipient, body: the message id it confirmed
    };
    // Records for every instance.
    enum class Event : quint8 {
        Presence = 16,       // key: user, body: "<seq> 1" (has links at the origin) or "<seq> 0"
        GroupChanged = 17,   // key: group id, body: what the hub wants to pass on
        ProfileChanged = 18, // key: user, body: likewise
    };

    struct Settings
    {
        RedisAddress address;
        QByteArray instanceId;           // empty: 16 random hex digits
        qsizetype maxBatchBytes = 256 * 1024; // a batch this large is published without waiting
        RedisConnection::Timing timing;
        std::function<void(const QString &)> log; // empty: stderr
    };

    using Delivered = std::function<void(bool delivered)>;

    explicit ClusterBus(Settings settings, QObject *parent = nullptr);
    ~ClusterBus() override;

    void start();
    QByteArray instanceId() const { return m_id; }
    // Commands connected and both subscriptions in place.
    bool isAvailable() const { return m_state == State::Up; }

    void send(const QByteArray &instance, Kind kind, const QByteArray &key, const QByteArray &body,
              QObject *context = nullptr, Delivered delivered = {});
    void broadcast(Event event, const QByteArray &key, const QByteArray &body);
    // Publishes what is batched now rather than at the end of this turn of the event loop.
    void flush();

    RedisConnection &redis() { return m_redis; }
    static QByteArray channelOf(const QByteArray &instance) { return "oskel:bus:" + instance; }

signals:
    void received(ClusterBus::Kind kind, const QByteArray &key, const QByteArray &body, const QByteArray &fromInstance);
    void broadcastReceived(ClusterBus::Event event, const QByteArray &key, const QByteArray &body, const QByteArray &fromInstance);
    void availabilityChanged(bool available);

private:
    enum class State { Unknown, Up, Down };
    struct Batch
    {
        QByteArray message;
        struct Waiting
        {
            QPointer<QObject> context;
            bool guarded = false; // skipped once context is gone
            Delivered delivered;
        };
        std::vector<Waiting> callbacks;
    };

    void queue(const QByteArray &channel, const ClusterWire::Record &record, QObject *context, Delivered delivered);
    void publish(const QByteArray &channel, Batch batch);
    void update(const QString &reason = {});
    void incoming(const QByteArray &channel, const QByteArray &payload);
    void log(const QString &line) const;

    Settings m_settings;
    QByteArray m_id;
    RedisConnection m_redis;
    RedisSubscriber m_subscriber;
    QHash<QByteArray, Batch> m_batches;
    QTimer m_flush;
    State m_state = State::Unknown;
};
