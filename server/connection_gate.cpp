#include "connection_gate.h"

#include "api_text.h"
#include "lean_tcp_socket.h"
#include "server_log.h"

#include <QTcpSocket>

namespace {
// Until a head is parsed a connection buffers no more than a head may hold (and a byte, so
// that a head too large is seen as such).
qint64 headBuffer(const GateLimits &limits)
{
    return limits.maxHeaderBytes + 1024;
}
} // namespace

GatedTcpServer::GatedTcpServer(GateLimits limits, QObject *parent)
    : QTcpServer(parent), m_limits(limits)
{
}

void GatedTcpServer::setTakeover(TakeoverFilter wants, TakeoverHandler take)
{
    m_wants = std::move(wants);
    m_take = std::move(take);
}

void GatedTcpServer::incomingConnection(qintptr handle)
{
    auto *socket = new LeanTcpSocket(this); // no write buffer kept by idle connections
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    const char *refusal = nullptr;
    if (m_open->total >= m_limits.maxConnections)
        refusal = "[HTTP] Connection limit reached, refusing a client";
    else if (m_open->perAddress.value(socket->peerAddress()) >= m_limits.maxConnectionsPerAddress)
        refusal = "[HTTP] Connection limit for one address reached, refusing a client";
    if (refusal) {
        serverLog(QString::fromLatin1(refusal));
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(headBuffer(m_limits));
    // Frames go out as they are written: with Nagle's algorithm a small frame (an ack, a typing
    // notice) behind one not yet acknowledged waits for the peer's delayed ACK, up to 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Connected before the HTTP server's handler, so the gate sees every byte first.
    socket->keepUntilDestroyed(std::make_shared<OpenConnections::Place>(m_open, socket->peerAddress()));
    auto *gate = new ConnectionGate(socket, m_limits, m_httpServer, m_wants, m_take);
    // Upgraded to a WebSocket, a link has no requests left to gate.
    socket->setOnHandedOver([gate] { gate->deleteLater(); });
    addPendingConnection(socket);
}

ConnectionGate::ConnectionGate(QTcpSocket *socket, const GateLimits &limits, QObject *httpServer,
                               TakeoverFilter wants, TakeoverHandler take)
    : QObject(socket),
      m_socket(socket),
      m_limits(limits),
      m_httpServer(httpServer),
      m_wants(std::move(wants)),
      m_take(std::move(take)),
      m_bodyPace(limits.minBodyBytesPerSecond, limits.bodyGraceMs,
                 [this] { refuse(408, ApiText::requestTimeout()); })
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_limits.idleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, &ConnectionGate::onIdle);
    m_headDeadline.setSingleShot(true);
    m_headDeadline.setInterval(m_limits.headTimeoutMs);
    connect(&m_headDeadline, &QTimer::timeout, this,
            [this] { refuse(408, ApiText::requestTimeout()); });
    m_readConnection = connect(socket, &QIODevice::readyRead, this, &ConnectionGate::onReadyRead);
    auto activity = [this] { m_idle.start(); };
    connect(socket, &QIODevice::readyRead, this, activity);
    connect(socket, &QIODevice::bytesWritten, this, activity);
    m_idle.start();
    m_headDeadline.start(); // a new connection is opened to send a request
}

OpenConnections::Place::Place(std::shared_ptr<OpenConnections> open, QHostAddress peer)
    : m_open(std::move(open)), m_peer(std::move(peer))
{
    ++m_open->total;
    ++m_open->perAddress[m_peer];
}

OpenConnections::Place::~Place()
{
    --m_open->total;
    auto it = m_open->perAddress.find(m_peer);
    if (it != m_open->perAddress.end() && --*it <= 0)
        m_open->perAddress.erase(it);
}

void ConnectionGate::responseDone(QTcpSocket *socket)
{
    if (!socket)
        return;
    if (auto *gate = socket->findChild<ConnectionGate *>(QString(), Qt::FindDirectChildrenOnly))
        gate->onResponseDone();
}

void ConnectionGate::detachHttpServer()
{
    if (m_httpServer)
        QObject::disconnect(m_socket, &QIODevice::readyRead, m_httpServer, nullptr);
    QObject::disconnect(m_readConnection);
    m_headDeadline.stop();
    m_bodyPace.stop();
    m_state = State::Done;
}

void ConnectionGate::onReadyRead()
{
    switch (m_state) {
    case State::Done:
        return;
    case State::Responding:
        // The next request waits for this response; its bytes stay readable for later.
        if (!m_socket->isTransactionStarted()) {
            m_socket->startTransaction();
            m_holdingNext = true;
        }
        m_socket->readAll();
        return;
    case State::Waiting:
        m_state = State::Head;
        m_seen.clear();
        m_socket->startTransaction();
        m_headDeadline.start();
        [[fallthrough]];
    case State::Head:
        readHead();
        return;
    case State::Body:
        readBody();
        return;
    }
}

void ConnectionGate::readHead()
{
    // Take what arrived, so the HTTP server reads nothing until the request is complete.
    m_seen += m_socket->readAll();
    RequestHead head;
    switch (RequestHead::parse(m_seen, m_limits.maxHeaderBytes, &head)) {
    case RequestHead::Parse::Incomplete:
        return;
    case RequestHead::Parse::TooLarge:
        return refuse(431, ApiText::badRequest());
    case RequestHead::Parse::Malformed:
        return refuse(400, ApiText::badRequest());
    case RequestHead::Parse::Complete:
        break;
    }
    m_headDeadline.stop();

    if (m_wants && m_wants(head)) {
        m_socket->rollbackTransaction(); // every byte is readable again, from the request's start
        detachHttpServer();
        m_take(m_socket, head);
        return;
    }
    const std::optional<qint64> length = head.contentLength();
    if (length && *length < 0)
        return refuse(400, ApiText::badRequest());
    // Its end would be known only to the HTTP server: the gate could bound neither the body's
    // size nor the request's end. What the client still sends is read and dropped, up to a body.
    if (head.chunked())
        return refuse(411, ApiText::lengthRequired(), head.expectsContinue() ? 0 : m_limits.maxBodyBytes);
    if (length && *length > m_limits.maxBodyBytes)
        return refuse(413, ApiText::tooLarge(), head.expectsContinue() ? 0 : *length);
    if (head.expectsContinue() && length.value_or(0) > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

    m_requestBytes = head.length + length.value_or(0);
    m_received = m_seen.size();
    m_seen.clear();
    // Room for the whole request (our transaction keeps it in the buffer); a WebSocket keeps
    // what the relay reads its messages with.
    const bool upgrade = head.header("upgrade").toLower() == "websocket";
    m_socket->setReadBufferSize(upgrade ? m_limits.maxHeaderBytes + m_limits.maxBodyBytes + 4096
                                        : qMax(m_requestBytes, headBuffer(m_limits)));
    m_state = State::Body;
    m_bodyPace.start();
    readBody();
}

void ConnectionGate::readBody()
{
    if (m_received < m_requestBytes) {
        const qint64 got = m_socket->readAll().size();
        m_received += got;
        m_bodyPace.add(got);
        if (m_received < m_requestBytes)
            return;
    }
    m_bodyPace.stop();
    passOn();
}

void ConnectionGate::passOn()
{
    // Every byte is readable again from the request's start; the HTTP server's handler, next in
    // this same readyRead, reads the whole request at once.
    m_socket->rollbackTransaction();
    m_state = State::Responding;
    m_holdingNext = false;
}

void ConnectionGate::onResponseDone()
{
    if (m_state != State::Responding)
        return;
    m_state = State::Waiting;
    m_socket->setReadBufferSize(headBuffer(m_limits));
    if (!m_holdingNext)
        return; // nothing arrived meanwhile, or the HTTP server is told of it already
    m_holdingNext = false;
    m_socket->rollbackTransaction();
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(m_socket, &QIODevice::readyRead, Qt::QueuedConnection);
}

void ConnectionGate::refuse(int status, const QString &message, qint64 unreadBody)
{
    // Bytes read in our transaction are dropped; the HTTP server never sees this request.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_seen.clear();
    detachHttpServer();
    HttpReply::error(m_socket, status, message, HttpReply::End::closing(unreadBody));
}

void ConnectionGate::onIdle()
{
    if (!m_readConnection && m_state != State::Done) {
        // Upgraded to a WebSocket: the relay watches the link. A QWebSocket that goes before its
        // socket has closed leaves the socket to nobody; it is deleted here once it has closed.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            m_socket->deleteLater();
        else
            m_idle.start();
        return;
    }
    m_socket->abort();
}
