/*
 * Collects outgoing records into one batch per Redis channel and turns messages arriving on the
 * subscribed channels into signals. send() and broadcast() both end in queue(); a batch leaves
 * through publish() when it is full or when the zero timer fires. Commands and subscriptions use
 * separate connections, and the bus counts as up only while both work. Connection changes meet in
 * update(), which alone changes m_state.
 */
#include "cluster_bus.h"

#include <QRandomGenerator>

#include <cstdio>

namespace {

const QByteArray kEvents = QByteArrayLiteral("oskel:events");

QByteArray randomId()
{
    // Padded so that ids have one length: 255 becomes 00000000000000ff.
    quint64 value = QRandomGenerator::system()->generate64();
    return QByteArray::number(value, 16).rightJustified(16, '0');
}

} // namespace

// The settings are moved first, so the later initialisers read m_settings and not the emptied
// parameter. This relies on m_settings and m_id being declared before the connections.
ClusterBus::ClusterBus(Settings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_id(m_settings.instanceId.isEmpty() ? randomId() : m_settings.instanceId)
    , m_redis(m_settings.address, m_settings.timing)
    , m_subscriber(m_settings.address, m_settings.timing)
{
    m_flush.setSingleShot(true);
    // A zero timer fires once control is back in the event loop, so everything queued in one turn
    // shares a message.
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &ClusterBus::flush);
    connect(&m_redis, &RedisConnection::connected, this, [this] { update(); });
    connect(&m_redis, &RedisConnection::disconnected, this, [this](const QString &why) { update(why); });
    connect(&m_subscriber, &RedisSubscriber::ready, this, [this] { update(); });
    connect(&m_subscriber, &RedisSubscriber::disconnected, this, [this](const QString &why) { update(why); });
    connect(&m_subscriber, &RedisSubscriber::message, this,
            [this](const QByteArray &channel, const QByteArray &payload) { incoming(channel, payload); });
    m_subscriber.subscribe(channelOf(m_id));
    m_subscriber.subscribe(kEvents);
}

ClusterBus::~ClusterBus() = default;

void ClusterBus::start()
{
    m_redis.open();
    m_subscriber.open();
}

void ClusterBus::log(const QString &line) const
{
    if (m_settings.log)
        m_settings.log(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

void ClusterBus::update(const QString &reason)
{
    const bool up = m_redis.isConnected() && m_subscriber.isReady();
    const State now = up ? State::Up : State::Down;
    if (now == m_state)
        return;
    // Still connecting at start: say nothing until an attempt has failed.
    if (m_state == State::Unknown && now == State::Down && reason.isEmpty())
        return;
    // Set before the signal, so a slot that asks isAvailable() sees the new state.
    m_state = now;
    if (up) {
        log(QStringLiteral("[Cluster] Redis reachable at %1; instance %2 is listening")
                .arg(m_settings.address.toString(), QString::fromLatin1(m_id)));
    } else {
        log(QStringLiteral("[Cluster] Redis unreachable at %1 (%2): frames for other instances are kept in the database until it is back")
                .arg(m_settings.address.toString(), reason));
    }
    emit availabilityChanged(up);
}

void ClusterBus::send(const QByteArray &instance, Kind kind, const QByteArray &key, const QByteArray &body,
                      QObject *context, Delivered delivered)
{
    queue(channelOf(instance), {quint8(kind), key, body}, context, std::move(delivered));
}

void ClusterBus::broadcast(Event event, const QByteArray &key, const QByteArray &body)
{
    queue(kEvents, {quint8(event), key, body}, nullptr, {});
}

void ClusterBus::queue(const QByteArray &channel, const ClusterWire::Record &record, QObject *context,
                       Delivered delivered)
{
    // Creates the batch on first use. An empty message marks a new one, since begin() writes at
    // least the length byte.
    Batch &batch = m_batches[channel];
    if (batch.message.isEmpty())
        batch.message = ClusterWire::begin(m_id);
    ClusterWire::append(&batch.message, record);
    if (delivered)
        batch.callbacks.push_back({context, context != nullptr, std::move(delivered)});
    // Checked after appending, so a message can pass the limit by up to one record: with a limit
    // of 1000, a batch of 990 bytes that gets 50 more goes out at 1040.
    if (batch.message.size() >= m_settings.maxBatchBytes) {
        publish(channel, std::move(batch));
        m_batches.remove(channel);
    } else if (!m_flush.isActive()) {
        m_flush.start();
    }
}

void ClusterBus::flush()
{
    m_flush.stop();
    QHash<QByteArray, Batch> batches;
    // Emptied before publishing, so records queued meanwhile start fresh batches.
    batches.swap(m_batches);
    for (auto it = batches.begin(); it != batches.end(); ++it)
        publish(it.key(), std::move(it.value()));
}

void ClusterBus::publish(const QByteArray &channel, Batch batch)
{
    auto callbacks = std::make_shared<decltype(batch.callbacks)>(std::move(batch.callbacks));
    m_redis.command({"PUBLISH", channel, batch.message}, this, [callbacks](const RedisReply &reply) {
        // PUBLISH answers with the number of subscribers reached: 0 means nobody listens, and a
        // failed command gives no integer, so both report false.
        const bool delivered = reply.type == RedisReply::Type::Integer && reply.integer > 0;
        for (const Batch::Waiting &waiting : *callbacks)
            if (!waiting.guarded || waiting.context)
                waiting.delivered(delivered);
    });
}

void ClusterBus::incoming(const QByteArray &channel, const QByteArray &payload)
{
    const std::optional<ClusterWire::Message> message = ClusterWire::decode(payload);
    if (!message) {
        log(QStringLiteral("[Cluster] Unreadable bus message of %1 bytes on %2 dropped")
                .arg(payload.size())
                .arg(QString::fromLatin1(channel)));
        return;
    }
    // Redis also delivers a broadcast to the instance that sent it, as that one subscribes to the
    // same channel.
    if (message->origin == m_id)
        return; // our own broadcast
    // A slot may delete the bus while the records are being handed out, so this is checked before
    // each one.
    QPointer<ClusterBus> self(this);
    const bool isEvent = channel == kEvents;
    for (const ClusterWire::Record &record : message->records) {
        if (!self)
            return;
        if (isEvent)
            emit broadcastReceived(Event(record.kind), record.key, record.body, message->origin);
        else
            emit received(Kind(record.kind), record.key, record.body, message->origin);
    }
}
