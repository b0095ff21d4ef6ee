#pragma once

#include "http_message.h"
#include "transfer_pace.h"

#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;

struct GateLimits
{
    qint64 maxHeaderBytes = 16 * 1024;
    qint64 maxBodyBytes = 1024 * 1024;  // requests left to the HTTP server
    int idleTimeoutMs = 60'000;
    int maxConnections = 8192;
    int maxConnectionsPerAddress = 256;
    int headTimeoutMs = 10'000;         // from a request's first byte to the end of its head
    qint64 minBodyBytesPerSecond = 4096;
    int bodyGraceMs = 10'000;
};

// Decides whether a request is taken away from the HTTP server (an upload streamed to disk).
// Called with the socket positioned at the start of the request; returns true when it took it.
using TakeoverHandler = std::function<bool(QTcpSocket *, const RequestHead &)>;
using TakeoverFilter = std::function<bool(const RequestHead &)>;

// Connections counted by the listener. Each socket holds its Place until it is destroyed, so
// the place is given back however the connection goes (an upgrade to a WebSocket removes every
// handler of the socket's signals, and lets its gate go). Shared: a socket upgraded to a
// WebSocket may outlive the listener.
struct OpenConnections
{
    int total = 0;
    QHash<QHostAddress, int> perAddress;

    class Place
    {
    public:
        Place(std::shared_ptr<OpenConnections> open, QHostAddress peer);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

    private:
        std::shared_ptr<OpenConnections> m_open;
        QHostAddress m_peer;
    };
};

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
    int openConnections() const { return m_open->total; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    GateLimits m_limits;
    QPointer<QObject> m_httpServer;
    TakeoverFilter m_wants;
    TakeoverHandler m_take;
    std::shared_ptr<OpenConnections> m_open = std::make_shared<OpenConnections>();
};

// One per connection, a child of its socket. It holds each request in a socket transaction of
// its own until the request is complete (head within a deadline, body at a minimum pace), then
// passes it on (rolled back, untouched), takes it over, or refuses it. The next request is held
// until the response to the current one is complete, so answers leave in request order and never
// inside another's body. It also closes HTTP connections that stay silent.
class ConnectionGate : public QObject
{
    Q_OBJECT
public:
    ConnectionGate(QTcpSocket *socket, const GateLimits &limits, QObject *httpServer,
                   TakeoverFilter wants, TakeoverHandler take);

    // The response to the request passed on from this socket is complete (all of it written to
    // the socket): the next request may go on.
    static void responseDone(QTcpSocket *socket);

private:
    enum class State { Waiting, Head, Body, Responding, Done };

    void onReadyRead();
    void readHead();
    void readBody();
    void passOn();
    void onResponseDone();
    void onIdle();
    void refuse(int status, const QString &message, qint64 unreadBody = 0);
    void detachHttpServer();

    QTcpSocket *m_socket;
    GateLimits m_limits;
    QPointer<QObject> m_httpServer;
    TakeoverFilter m_wants;
    TakeoverHandler m_take;
    State m_state = State::Waiting;
    QByteArray m_seen;
    qint64 m_requestBytes = 0; // head and body of the request being read
    qint64 m_received = 0;     // read of it so far, inside our transaction
    bool m_holdingNext = false;
    QTimer m_idle;
    QTimer m_headDeadline;
    TransferPace m_bodyPace;
    QMetaObject::Connection m_readConnection;
};
