#pragma once

#include "redis_address.h"
#include "resp.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class QIODevice;

// One connection to Redis on the event loop (TCP or a Unix socket). Commands are written at once,
// pipelined behind those still waiting for their replies, and every callback gets its reply in
// order. Without a connection a command fails (a Failed reply on the next turn of the event loop)
// rather than waiting, so that callers can refuse what they cannot pass on; when the connection
// is lost every waiting callback gets Failed. After open() it reconnects by itself, waiting
// longer after each failed attempt (back-off), until close().
class RedisConnection : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const RedisReply &)>;

    struct Timing
    {
        int connectTimeoutMs = 2000;
        int minBackoffMs = 50;
        int maxBackoffMs = 2000;
    };

    explicit RedisConnection(RedisAddress address, QObject *parent = nullptr);
    RedisConnection(RedisAddress address, Timing timing, QObject *parent = nullptr);
    ~RedisConnection() override; // waiting callbacks are dropped, not called

    void open();
    void close();
    bool isConnected() const { return m_connected; }
    const RedisAddress &address() const { return m_address; }

    // The callback runs unless context (when given) is gone by then.
    void command(const QList<QByteArray> &args, QObject *context = nullptr, Callback callback = {});
    int waiting() const { return int(m_waiting.size()); }
    qint64 bytesToWrite() const;

    // Subscriber connections: every reply is pushed through pushed() instead of a callback.
    void setPushMode(bool on) { m_pushMode = on; }

signals:
    void connected();
    // Once per outage: the connection was lost, or the first attempt after open() or after a
    // loss failed. The reason is the socket's error text.
    void disconnected(const QString &reason);
    void pushed(const RedisReply &reply);

private:
    struct Waiting
    {
        QPointer<QObject> context;
        bool hasContext = false;
        Callback callback;
    };

    void attempt();
    void attached();
    void readAvailable();
    void lost(const QString &reason);
    void failWaiting(const QByteArray &why);
    void deliver(Waiting &waiting, const RedisReply &reply);

    RedisAddress m_address;
    Timing m_timing;
    QIODevice *m_device = nullptr;
    QTimer m_retry;
    QTimer m_connectTimeout;
    Resp::Reader m_reader;
    std::deque<Waiting> m_waiting;
    int m_backoffMs = 0;
    bool m_open = false;
    bool m_connected = false;
    bool m_reportedDown = false;
    bool m_pushMode = false;
};
