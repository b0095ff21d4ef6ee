#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <functional>
#include <memory>

// A server connection that holds no write buffer while it is idle. QAbstractSocket keeps its
// 32 KB write block for reuse once drained, for the life of the socket: with thousands of idle
// relay links that is most of the server's memory. Writes made while Qt's buffer is empty are
// gathered here instead (a WebSocket frame comes as a header and a payload), handed to the kernel
// together on the next event-loop turn (or at once past a few KB) and let go; only what the
// kernel does not take goes to Qt's buffer, which then works as usual. bytesWritten() is not
// emitted for what went straight to the kernel.
class LeanTcpSocket : public QTcpSocket
{
    Q_OBJECT
public:
    explicit LeanTcpSocket(QObject *parent = nullptr);
    ~LeanTcpSocket() override;

    // Gathered bytes wait too (an aborted socket drops them on its next turn).
    qint64 bytesToWrite() const override
    {
        return QTcpSocket::bytesToWrite() + (state() == ConnectedState ? m_pending.size() : 0);
    }
    // What is gathered goes to Qt's buffer first, which the socket drains before it closes.
    // (Overrides rather than signals: the HTTP server's upgrade disconnects every signal.)
    void disconnectFromHost() override;
    void close() override;
    bool waitForBytesWritten(int msecs) override;
    // What is gathered goes to the kernel now (a writer that knows its batch is whole).
    void sendGathered() { sendPending(); }

    // Called once, when every signal of the socket was disconnected and nothing reads it any
    // more: the HTTP server handed the connection over to the WebSocket server, and what watched
    // its requests can go.
    void setOnHandedOver(std::function<void()> f) { m_onHandedOver = std::move(f); }
    // Held for as long as the socket lives (its place among the open connections, say): it
    // goes with the socket however that goes, whoever owns the socket then.
    void keepUntilDestroyed(std::shared_ptr<void> attachment) { m_attachment = std::move(attachment); }
    // For a new owner on the socket's thread to hold instead (before the socket moves to another).
    std::shared_ptr<void> takeAttachment() { return std::exchange(m_attachment, {}); }

    // The socket under a WebSocket made from a handed-over connection, found by its ends (a
    // QWebSocket does not give its socket): once, on the thread that handed it over; nullptr for
    // any other.
    static LeanTcpSocket *claimHandedOver(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
                                          quint16 peerPort);

protected:
    qint64 writeData(const char *data, qint64 size) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    void sendPending();
    void handOverPending();

    QByteArray m_pending;
    bool m_sendQueued = false;
    std::function<void()> m_onHandedOver;
    std::shared_ptr<void> m_attachment;
    QString m_claimKey; // while it awaits its claim
};
