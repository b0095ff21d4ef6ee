/*
 * Keeps one connection to Redis open, over TCP or a local socket, and matches replies to commands
 * by their order. open() starts attempt(); success goes through attached(), while errors, closed
 * sockets and timeouts end in lost(), which fails the waiting commands and plans the next attempt.
 * m_waiting holds one entry per unanswered command, in the order written. In push mode replies are
 * emitted as they come and nothing waits.
 */
#include "redis_connection.h"

#include <QLocalSocket>
#include <QTcpSocket>

namespace {

QString errorText(QIODevice *device)
{
    const QString text = device ? device->errorString() : QString();
    return text.isEmpty() ? QStringLiteral("connection closed") : text;
}

} // namespace

RedisConnection::RedisConnection(RedisAddress address, QObject *parent)
    : RedisConnection(std::move(address), Timing(), parent)
{
}

RedisConnection::RedisConnection(RedisAddress address, Timing timing, QObject *parent)
    : QObject(parent), m_address(std::move(address)), m_timing(timing)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RedisConnection::attempt);
    m_connectTimeout.setSingleShot(true);
    connect(&m_connectTimeout, &QTimer::timeout, this,
            [this] { lost(QStringLiteral("no connection within %1 ms").arg(m_timing.connectTimeoutMs)); });
}

RedisConnection::~RedisConnection()
{
    // Waiting callbacks are dropped without being called. The socket is cut off before it is
    // deleted, so its last signals cannot reach a half-destroyed object.
    m_waiting.clear();
    if (m_device) {
        m_device->disconnect(this);
        delete m_device;
    }
}

void RedisConnection::open()
{
    if (m_open)
        return;
    m_open = true;
    m_reportedDown = false;
    m_backoffMs = 0;
    m_retry.start(0); // a local socket connects (or fails) inside connectToServer: report on the loop
}

void RedisConnection::close()
{
    m_open = false;
    m_retry.stop();
    m_connectTimeout.stop();
    const bool was = m_connected;
    m_connected = false;
    if (m_device) {
        m_device->disconnect(this);
        m_device->deleteLater();
        m_device = nullptr;
    }
    // By now the state says closed, so a callback that sends a new command gets a failure instead
    // of writing to the old socket.
    failWaiting("connection closed");
    if (was)
        emit disconnected(QStringLiteral("closed"));
}

qint64 RedisConnection::bytesToWrite() const
{
    return m_device ? m_device->bytesToWrite() : 0;
}

void RedisConnection::attempt()
{
    if (!m_open)
        return;
    if (m_device) {
        m_device->disconnect(this);
        m_device->deleteLater();
        m_device = nullptr;
    }
    // Half a reply left from the previous connection must not be joined to the first bytes of the
    // new one.
    m_reader = Resp::Reader();
    m_connectTimeout.start(m_timing.connectTimeoutMs);
    if (m_address.isLocalSocket()) {
        auto *socket = new QLocalSocket(this);
        // Set before connecting: a local socket can fail inside connectToServer, and lost() does
        // nothing without a device.
        m_device = socket;
        connect(socket, &QLocalSocket::connected, this, &RedisConnection::attached);
        connect(socket, &QLocalSocket::readyRead, this, &RedisConnection::readAvailable);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { lost(errorText(socket)); });
        connect(socket, &QLocalSocket::errorOccurred, this, [this, socket] { lost(errorText(socket)); });
        socket->connectToServer(m_address.socketPath);
    } else {
        auto *socket = new QTcpSocket(this);
        m_device = socket;
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            // Sends small commands at once instead of holding them back to fill a packet.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            attached();
        });
        connect(socket, &QTcpSocket::readyRead, this, &RedisConnection::readAvailable);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { lost(errorText(socket)); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { lost(errorText(socket)); });
        socket->connectToHost(m_address.host, m_address.port);
    }
}

void RedisConnection::attached()
{
    m_connectTimeout.stop();
    m_connected = true;
    m_reportedDown = false;
    m_backoffMs = 0;
    emit connected();
}

void RedisConnection::lost(const QString &reason)
{
    // One failure can raise both errorOccurred and disconnected; the first call clears m_device
    // and any further one ends here.
    if (!m_device)
        return;
    m_connectTimeout.stop();
    // Before abort(), whose own disconnected signal would otherwise lead back here.
    m_device->disconnect(this);
    if (auto *tcp = qobject_cast<QTcpSocket *>(m_device))
        tcp->abort();
    else if (auto *local = qobject_cast<QLocalSocket *>(m_device))
        local->abort();
    // Not deleted directly, because this often runs inside one of the socket's own signals.
    m_device->deleteLater();
    m_device = nullptr;
    // One report per outage: the first failed attempt is announced, further ones stay silent until
    // attached() resets the flag.
    const bool report = m_connected || !m_reportedDown;
    m_connected = false;
    m_reportedDown = true;
    // A callback run by failWaiting() may delete this object.
    QPointer<RedisConnection> self(this);
    failWaiting("connection lost: " + reason.toUtf8());
    if (!self)
        return;
    if (m_open) {
        // Doubles up to the maximum: with limits of 100 and 1000 ms the waits are 100, 200, 400,
        // 800, 1000, 1000.
        m_backoffMs = m_backoffMs == 0 ? m_timing.minBackoffMs : qMin(m_backoffMs * 2, m_timing.maxBackoffMs);
        m_retry.start(m_backoffMs);
    }
    if (report)
        emit disconnected(reason);
}

void RedisConnection::failWaiting(const QByteArray &why)
{
    std::deque<Waiting> waiting;
    // Swapped out first, so commands issued by the callbacks are not failed along with the old
    // ones.
    waiting.swap(m_waiting);
    const RedisReply reply = RedisReply::failed(why);
    for (Waiting &w : waiting)
        deliver(w, reply);
}

void RedisConnection::deliver(Waiting &waiting, const RedisReply &reply)
{
    if (waiting.callback && (!waiting.hasContext || waiting.context))
        waiting.callback(reply);
}

void RedisConnection::command(const QList<QByteArray> &args, QObject *context, Callback callback)
{
    // Remembers whether a context was given, since the pointer also becomes null when the context
    // is destroyed.
    Waiting waiting{context, context != nullptr, std::move(callback)};
    if (!m_connected) {
        // Queued, so the callback does not run before command() has returned to its caller.
        QMetaObject::invokeMethod(
            this,
            [this, w = std::move(waiting)]() mutable { deliver(w, RedisReply::failed("not connected to Redis")); },
            Qt::QueuedConnection);
        return;
    }
    m_device->write(Resp::encode(args));
    // Added even without a callback: Redis answers each command, and a missing entry would shift
    // later replies to the wrong caller.
    if (!m_pushMode)
        m_waiting.push_back(std::move(waiting));
}

void RedisConnection::readAvailable()
{
    if (!m_device)
        return;
    m_reader.feed(m_device->readAll());
    QPointer<RedisConnection> self(this);
    // Checked on each round, as a callback or slot may close the connection or delete this object.
    while (self && m_device) {
        std::optional<RedisReply> reply = m_reader.next();
        if (!reply)
            break;
        if (m_pushMode) {
            emit pushed(*reply);
            continue;
        }
        if (m_waiting.empty()) {
            lost(QStringLiteral("a reply nobody asked for"));
            return;
        }
        // Taken off the queue before the callback runs, which may itself send commands or close
        // the connection.
        Waiting waiting = std::move(m_waiting.front());
        m_waiting.pop_front();
        deliver(waiting, *reply);
    }
    // Tested after the loop, so whole replies ahead of the unreadable bytes are still delivered.
    if (self && m_device && m_reader.bad())
        lost(QStringLiteral("unreadable reply (not RESP2)"));
}
