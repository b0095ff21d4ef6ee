/*
 * Builds masked text frames, performs the WebSocket upgrade by hand, and counts the pongs that
 * come back. open() has to succeed before anything is written. It leaves the bytes that followed
 * the upgrade answer in m_tail, where readAnswers() picks them up and then continues with each
 * later read.
 */
#include "raw_ws_writer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <array>

namespace {
constexpr std::array<char, 4> kMask{'\x5a', '\x3c', '\x96', '\x0f'};
// Six bytes, quotes included. Server frames are not masked, so this text appears as it is in the
// stream.
constexpr QByteArrayView kPong = R"("pong")";
} // namespace

QByteArray RawWsWriter::textFrame(const QByteArray &utf8)
{
    QByteArray out;
    const auto n = quint64(utf8.size());
    // At most 2 header bytes, 8 length bytes and 4 mask bytes.
    out.reserve(utf8.size() + 14);
    out.append(char(0x81)); // FIN, text
    if (n < 126) {
        out.append(char(0x80 | n));
    } else if (n < 65536) {
        // 126 announces a 16-bit length, high byte first: 300 is sent as 126, 0x01, 0x2c.
        out.append(char(0x80 | 126));
        out.append(char(n >> 8)).append(char(n & 0xff));
    } else {
        out.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((n >> shift) & 0xff));
    }
    out.append(kMask.data(), kMask.size());
    for (qsizetype i = 0; i < utf8.size(); ++i)
        out.append(char(utf8[i] ^ kMask[std::size_t(i % 4)]));
    return out;
}

bool RawWsWriter::open(const QUrl &url, int timeoutMs)
{
    // One deadline covers connecting and the whole upgrade.
    const QDeadlineTimer deadline(timeoutMs);
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(url.host(), quint16(url.port()));
    if (!m_socket->waitForConnected(int(deadline.remainingTime())))
        return false;
    const QByteArray target = url.path(QUrl::FullyEncoded).toLatin1() + '?' + url.query(QUrl::FullyEncoded).toLatin1();
    m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + url.authority().toLatin1()
                    + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n\r\n")) {
        if (!m_socket->waitForReadyRead(int(deadline.remainingTime())))
            return false;
        answer += m_socket->readAll();
    }
    if (!answer.startsWith("HTTP/1.1 101"))
        return false;
    m_tail = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] { readAnswers(); });
    // Pongs that arrived with the upgrade answer may raise no further readyRead, so they are
    // counted now.
    readAnswers();
    return true;
}

void RawWsWriter::readAnswers()
{
    // A pong split as "po and ng" is joined here. The tail is one byte shorter than a pong, so
    // none is counted twice.
    QByteArray data = m_tail + m_socket->readAll();
    for (qsizetype at = data.indexOf(kPong); at >= 0; at = data.indexOf(kPong, at + kPong.size()))
        ++m_pongs;
    // Keep what could be the start of a pong not yet complete (never a whole one).
    m_tail = data.right(kPong.size() - 1);
}
