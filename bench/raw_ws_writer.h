#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// The writing end of a WebSocket client (RFC 6455) on a bare TCP socket, for a benchmark's
// other host: frames are masked and laid out ahead (textFrame), so that sending them costs only
// the socket writes, and what the server sends back is not parsed, only searched for pongs.
class RawWsWriter
{
public:
    // A client's text frame: final, masked with a fixed key (the server unmasks whatever it is).
    static QByteArray textFrame(const QByteArray &utf8);

    // Opens the connection and completes the upgrade; waits at most timeoutMs.
    bool open(const QUrl &url, int timeoutMs = 10'000);
    void write(const QByteArray &wire) { m_socket->write(wire); }
    void flush() { m_socket->flush(); }
    // One text frame, handed to the kernel at once.
    void sendText(const QByteArray &utf8)
    {
        write(textFrame(utf8));
        flush();
    }
    // How many pongs have come so far (read as they arrive).
    int pongs() const { return m_pongs; }

private:
    void readAnswers();

    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_tail; // the last bytes read, which may begin a pong split between reads
    int m_pongs = 0;
};
