#pragma once

#include "http_message.h"

#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

struct GateLimits
{
    qint64 maxHeaderBytes = 16 * 1024;
    qint64 maxBodyBytes = 1024 * 1024;  // requests left to the HTTP server
    int idleTimeoutMs = 60'000;
    int maxConnections = 8192;
};

// Decides whether a request is taken away from the HTTP server (an upload streamed to disk).
// Called with the socket positioned at the start of the request; returns true when it took it.
using TakeoverHandler = std::function<bool(QTcpSocket *, const RequestHead &)>;
using TakeoverFilter = std::function<bool(const RequestHead &)>;

// The listening socket under the HTTP server. It hands every connection over with a
// ConnectionGate in front, so the head of each request is seen before the HTTP server
// buffers its body.
class GatedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    GatedTcpServer(GateLimits limits, QObject *parent = nullptr);

    // httpServer: the object whose readyRead handlers are detached on takeover or refusal.
    void setHttpServer(QObject *httpServer) { m_httpServer = httpServer; }
    void setTakeover(TakeoverFilter wants, TakeoverHandler take);
    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    GateLimits m_limits;
    QPointer<QObject> m_httpServer;
    TakeoverFilter m_wants;
    TakeoverHandler m_take;
    int m_open = 0;
};

// One per connection, a child of its socket. Between requests it holds a socket transaction of
// its own and keeps the bytes away from the HTTP server until the head is complete; then it
// passes the request on (rolled back, untouched), takes it over, or refuses it. It also closes
// HTTP connections that stay silent.
class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    ConnectionGate(QTcpSocket *socket, const GateLimits &limits, QObject *httpServer,
                   TakeoverFilter wants, TakeoverHandler take);

private:
    void onReadyRead();
    void onIdle();
    void refuse(int status, const QString &message, qint64 unreadBody = 0);
    void detachHttpServer();

    enum class State { Passing, Holding, Done };

    QTcpSocket *m_socket;
    GateLimits m_limits;
    QPointer<QObject> m_httpServer;
    TakeoverFilter m_wants;
    TakeoverHandler m_take;
    State m_state = State::Passing;
    QByteArray m_seen;
    QTimer m_idle;
    QMetaObject::Connection m_readConnection;
};
