#include "connection_gate.h"

#include "api_text.h"
#include "lean_tcp_socket.h"
#include "server_log.h"

#include <QTcpSocket>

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
    if (m_open >= m_limits.maxConnections) {
        serverLog(QStringLiteral("[HTTP] Connection limit reached, refusing a client"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    // The HTTP server buffers a whole request inside the socket: bound it.
    socket->setReadBufferSize(m_limits.maxHeaderBytes + m_limits.maxBodyBytes + 4096);
    // Connected before the HTTP server's handler, so the gate sees every byte first.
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
      m_take(std::move(take))
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_limits.idleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, &ConnectionGate::onIdle);
    m_readConnection = connect(socket, &QIODevice::readyRead, this, &ConnectionGate::onReadyRead);
    auto activity = [this] { m_idle.start(); };
    connect(socket, &QIODevice::readyRead, this, activity);
    connect(socket, &QIODevice::bytesWritten, this, activity);
    m_idle.start();
}

void ConnectionGate::detachHttpServer()
{
    if (m_httpServer)
        QObject::disconnect(m_socket, &QIODevice::readyRead, m_httpServer, nullptr);
    QObject::disconnect(m_readConnection);
    m_state = State::Done;
}

void ConnectionGate::onReadyRead()
{
    if (m_state == State::Done)
        return;
    if (m_state == State::Passing) {
        if (m_socket->isTransactionStarted())
            return; // the HTTP server is inside a request it accepted
        m_state = State::Holding;
        m_seen.clear();
        m_socket->startTransaction();
    }
    // Take what arrived, so the HTTP server reads nothing until the head is complete.
    m_seen += m_socket->readAll();
    RequestHead head;
    switch (RequestHead::parse(m_seen, m_limits.maxHeaderBytes, &head)) {
    case RequestHead::Parse::Incomplete:
        return;
    case RequestHead::Parse::TooLarge:
        refuse(431, ApiText::badRequest());
        return;
    case RequestHead::Parse::Malformed:
        refuse(400, ApiText::badRequest());
        return;
    case RequestHead::Parse::Complete:
        break;
    }
    m_socket->rollbackTransaction(); // every byte is readable again, from the request's start
    m_seen.clear();
    m_state = State::Passing;

    if (m_wants && m_wants(head)) {
        detachHttpServer();
        m_take(m_socket, head);
        return;
    }
    const std::optional<qint64> length = head.contentLength();
    if (length && *length < 0) {
        refuse(400, ApiText::badRequest());
        return;
    }
    if (length && *length > m_limits.maxBodyBytes) {
        m_socket->startTransaction(); // hide the request from the HTTP server
        m_socket->readAll();
        refuse(413, ApiText::tooLarge(), head.expectsContinue() ? 0 : *length);
        return;
    }
    if (head.expectsContinue() && length.value_or(0) > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void ConnectionGate::refuse(int status, const QString &message, qint64 unreadBody)
{
    // Bytes read in our transaction are dropped; the HTTP server never sees this request.
    m_socket->commitTransaction();
    m_seen.clear();
    detachHttpServer();
    HttpReply::error(m_socket, status, message, HttpReply::End::closing(unreadBody));
}

void ConnectionGate::onIdle()
{
    if (!m_readConnection && m_state != State::Done)
        return; // upgraded to a WebSocket: the relay watches it now
    m_socket->abort();
}
