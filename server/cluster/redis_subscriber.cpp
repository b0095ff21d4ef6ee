/*
 * Keeps the wanted channels and patterns in two lists and replays them whenever the push-mode
 * connection comes up. A name asked for while disconnected is only recorded; resubscribe() sends
 * it later. pushed() counts the confirmations down, and ready() is emitted when none is
 * outstanding.
 */
#include "redis_subscriber.h"

RedisSubscriber::RedisSubscriber(RedisAddress address, QObject *parent)
    : RedisSubscriber(std::move(address), RedisConnection::Timing(), parent)
{
}

RedisSubscriber::RedisSubscriber(RedisAddress address, RedisConnection::Timing timing, QObject *parent)
    : QObject(parent), m_connection(std::move(address), timing)
{
    m_connection.setPushMode(true);
    connect(&m_connection, &RedisConnection::connected, this, &RedisSubscriber::resubscribe);
    connect(&m_connection, &RedisConnection::disconnected, this, [this](const QString &reason) {
        // Confirmations still due on the lost connection will not come; resubscribe() counts
        // afresh.
        m_unconfirmed = 0;
        emit disconnected(reason);
    });
    connect(&m_connection, &RedisConnection::pushed, this, &RedisSubscriber::pushed);
}

void RedisSubscriber::subscribe(const QByteArray &channel)
{
    m_channels.append(channel);
    send("SUBSCRIBE", {channel});
}

void RedisSubscriber::psubscribe(const QByteArray &pattern)
{
    m_patterns.append(pattern);
    send("PSUBSCRIBE", {pattern});
}

void RedisSubscriber::send(const char *command, const QList<QByteArray> &names)
{
    if (!m_connection.isConnected() || names.isEmpty())
        return;
    // Redis confirms each name separately: one SUBSCRIBE with three names adds 3 here, and
    // pushed() takes them off one by one.
    m_unconfirmed += int(names.size());
    m_connection.command(QList<QByteArray>{command} + names);
}

void RedisSubscriber::resubscribe()
{
    m_unconfirmed = 0;
    send("SUBSCRIBE", m_channels);
    send("PSUBSCRIBE", m_patterns);
    // With both lists empty nothing was sent, so no confirmation would ever trigger ready().
    if (m_unconfirmed == 0)
        emit ready();
}

void RedisSubscriber::pushed(const RedisReply &reply)
{
    if (reply.type != RedisReply::Type::Array || reply.elements.size() < 3)
        return;
    const QByteArray kind = reply.elements.at(0).text;
    if (kind == "message") {
        emit message(reply.elements.at(1).text, reply.elements.at(2).text, {});
    } else if (kind == "pmessage" && reply.elements.size() >= 4) {
        // A pmessage carries pattern, channel, payload in that order; the signal wants the pattern
        // last.
        emit message(reply.elements.at(2).text, reply.elements.at(3).text, reply.elements.at(1).text);
    } else if ((kind == "subscribe" || kind == "psubscribe") && m_unconfirmed > 0) {
        if (--m_unconfirmed == 0)
            emit ready();
    }
}
