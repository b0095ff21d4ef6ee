#pragma once

#include "redis_connection.h"

#include <QObject>
#include <QSet>

// A second connection that only listens: SUBSCRIBE and PSUBSCRIBE, restored by itself after every
// reconnection. ready() says that every subscription is in place again (messages published while
// it was not are lost: Redis keeps none).
class RedisSubscriber : public QObject
{
    Q_OBJECT

public:
    explicit RedisSubscriber(RedisAddress address, QObject *parent = nullptr);
    RedisSubscriber(RedisAddress address, RedisConnection::Timing timing, QObject *parent = nullptr);

    void subscribe(const QByteArray &channel);
    void psubscribe(const QByteArray &pattern);
    void open() { m_connection.open(); }
    void close() { m_connection.close(); }
    bool isReady() const { return m_connection.isConnected() && m_unconfirmed == 0; }

signals:
    void ready();
    void disconnected(const QString &reason);
    // pattern is empty for a plain subscription.
    void message(const QByteArray &channel, const QByteArray &payload, const QByteArray &pattern);

private:
    void resubscribe();
    void send(const char *command, const QList<QByteArray> &names);
    void pushed(const RedisReply &reply);

    RedisConnection m_connection;
    QList<QByteArray> m_channels;
    QList<QByteArray> m_patterns;
    int m_unconfirmed = 0;
};
