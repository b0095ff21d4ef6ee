#include "lean_tcp_socket.h"

#include <QHash>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMetaObject>

#include <cerrno>
#include <sys/socket.h>

namespace {
// Gathered bytes beyond this go to the kernel at once rather than at the end of the turn.
constexpr qsizetype sendNowBytes = 16 * 1024;

QString endsKey(const QHostAddress &local, quint16 localPort, const QHostAddress &peer, quint16 peerPort)
{
    return QStringLiteral("%1 %2 %3 %4").arg(local.toString()).arg(localPort).arg(peer.toString()).arg(peerPort);
}

// Handed-over sockets not claimed yet, on the thread that hands them over.
QHash<QString, LeanTcpSocket *> &handedOver()
{
    thread_local QHash<QString, LeanTcpSocket *> sockets;
    return sockets;
}
} // namespace

LeanTcpSocket::LeanTcpSocket(QObject *parent) : QTcpSocket(parent)
{
}

LeanTcpSocket::~LeanTcpSocket()
{
    if (!m_claimKey.isEmpty())
        handedOver().remove(m_claimKey);
}

LeanTcpSocket *LeanTcpSocket::claimHandedOver(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                                               quint16 peerPort)
{
    LeanTcpSocket *socket = handedOver().take(endsKey(local, localPort, peer, peerPort));
    if (socket)
        socket->m_claimKey.clear();
    return socket;
}

void LeanTcpSocket::disconnectFromHost()
{
    handOverPending();
    QTcpSocket::disconnectFromHost();
}

void LeanTcpSocket::close()
{
    handOverPending();
    QTcpSocket::close();
}

bool LeanTcpSocket::waitForBytesWritten(int msecs)
{
    sendPending();
    return QTcpSocket::waitForBytesWritten(msecs);
}

void LeanTcpSocket::disconnectNotify(const QMetaMethod &signal)
{
    // An invalid method: everything was disconnected at once (QObject::disconnect()).
    if (signal.isValid() || !m_onHandedOver || isSignalConnected(QMetaMethod::fromSignal(&QIODevice::readyRead)))
        return;
    m_claimKey = endsKey(localAddress(), localPort(), peerAddress(), peerPort());
    handedOver().insert(m_claimKey, this);
    std::exchange(m_onHandedOver, {})();
}

qint64 LeanTcpSocket::writeData(const char *data, qint64 size)
{
    // Once Qt buffers (the kernel was full), everything follows in order behind it.
    if (state() != ConnectedState || QTcpSocket::bytesToWrite() > 0)
        return QTcpSocket::writeData(data, size);
    m_pending.append(data, size);
    if (m_pending.size() >= sendNowBytes) {
        sendPending();
    } else if (!m_sendQueued) {
        m_sendQueued = true;
        QMetaObject::invokeMethod(this, &LeanTcpSocket::sendPending, Qt::QueuedConnection);
    }
    return size;
}

void LeanTcpSocket::sendPending()
{
    m_sendQueued = false;
    if (m_pending.isEmpty())
        return;
    if (state() != ConnectedState) {
        m_pending.clear(); // aborted: what was not sent is dropped, as Qt drops its buffer
        return;
    }
    const QByteArray data = std::exchange(m_pending, {});
    qint64 sent = ::send(int(socketDescriptor()), data.constData(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return; // the peer is gone (reset, closed): the socket's reading reports it
    sent = qMax<qint64>(sent, 0);
    if (sent < data.size())
        QTcpSocket::writeData(data.constData() + sent, data.size() - sent);
}

void LeanTcpSocket::handOverPending()
{
    const QByteArray data = std::exchange(m_pending, {});
    // abort() closes too, with Qt's buffer already gone: then the bytes are dropped.
    if (!data.isEmpty() && writeChannelCount() > 0)
        QTcpSocket::writeData(data.constData(), data.size());
}
