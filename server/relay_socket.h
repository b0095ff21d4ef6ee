#pragma once

#include "frame_scan.h"
#include "mailbox.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWebSocketProtocol>

#include <atomic>
#include <memory>
#include <vector>

class LeanTcpSocket;
class QThread;
class QWebSocket;
class RelayHub;

// One WebSocket message of a link, cut into frames (one JSON object per line) and scanned on
// the link's thread; the hub refuses or routes them in order.
struct LinkInput
{
    enum class Kind { Frame, TooLarge, NotJson, Binary };
    struct Piece
    {
        Kind kind;
        FrameScan frame; // Frame: views into `data`
        QString chatId;  // TooLarge: the id of an oversized chat frame, so that its sender can mark it failed
    };
    QByteArray data; // the message's UTF-8 text
    std::vector<Piece> pieces;
};

// What a link tells the hub, in the order it happened.
struct LinkEvent
{
    enum class Kind {
        Input,    // a message was read
        Progress, // bytes were written while the hub paces a replay
        Overfull, // the peer does not read what it is sent: the link was cut
        Closed,   // the socket is gone
    };
    quint64 link;
    Kind kind;
    std::unique_ptr<LinkInput> input;
    qint64 waiting = 0; // Overfull: the bytes that were waiting
};

using HubInbox = Mailbox<LinkEvent>;

// The socket side of a relay link, on one of the link threads (or on the hub's thread, when there
// are none): WebSocket framing, reading and scanning what comes in, writing what the hub sends.
// The hub talks to it from its own thread through the calls below; it answers through the
// hub's inbox. On the hub's thread both are done at once instead, as by one object. It cuts a
// peer that does not read what it is sent, as that is seen where the socket writes.
class RelaySocket : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxFrameBytes;
        qint64 maxLinkWriteBytes;
    };

    // Takes the socket and the connection under it over, and moves them to `thread` (nullptr:
    // they stay on this one) on the next turn, once what the HTTP side left on the connection to
    // delete is gone. They go when the last holder lets go, on their thread.
    static std::shared_ptr<RelaySocket> start(std::unique_ptr<QWebSocket> socket, LeanTcpSocket *connection,
                                              QThread *thread, quint64 id, RelayHub &hub,
                                              std::shared_ptr<HubInbox> inbox, Limits limits);

    quint64 id() const { return m_id; }
    // From the hub's thread; each is carried out in order on the link's.
    void send(const QString &frameText);
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);
    void abort();
    // Mirrored for the hub: what waits to be written (sent here, not yet written to the kernel),
    // whether the socket is gone or being cut, how long the peer has been silent.
    qint64 bytesToWrite() const { return m_queuedBytes.load(std::memory_order_relaxed) + m_socketBytes.load(std::memory_order_relaxed); }
    bool isEnded() const { return m_ended.load(std::memory_order_acquire); }
    qint64 idleMs() const;
    // While on, the hub hears of every write (it sends a replay page by page as they go).
    void setPacing(bool on) { m_pacing.store(on, std::memory_order_relaxed); }

private:
    struct Command
    {
        enum class Op { Text, Close, Abort } op;
        QString text; // Text: the frame; Close: the reason
        QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal;
    };

    RelaySocket(QWebSocket *socket, LeanTcpSocket *connection, quint64 id, RelayHub &hub,
                std::shared_ptr<HubInbox> inbox, Limits limits);
    void command(Command command);
    ~RelaySocket() override;
    Q_INVOKABLE void takeCommands();
    void run(Command &command);
    void onText(const QString &message);
    void tell(LinkEvent::Kind kind, std::unique_ptr<LinkInput> input = {}, qint64 waiting = 0);
    void wrote();
    void touch();

    QWebSocket *m_socket; // a child
    LeanTcpSocket *m_connection; // under it, a child too (nullptr: unknown)
    const quint64 m_id;
    RelayHub &m_hub; // told at once only while its inbox is open and on this thread
    const std::shared_ptr<HubInbox> m_inbox;
    const Limits m_limits;
    Mailbox<Command> m_commands;
    std::atomic<qint64> m_queuedBytes{0};
    std::atomic<qint64> m_socketBytes{0};
    std::atomic<qint64> m_lastHeardMs;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_pacing{false};
    bool m_toldClosed = false; // the link's thread only
};
