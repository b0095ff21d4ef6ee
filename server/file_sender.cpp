/*
 * Sends a file as an HTTP response in step with the socket. start() writes the head, then pump()
 * refills the write buffer each time bytesWritten reports progress; at the end of the file it
 * tells the connection's gate that the response is complete.
 */
#include "file_sender.h"

#include "api_text.h"
#include "connection_gate.h"

#include <QTcpSocket>

namespace {
constexpr qint64 chunkBytes = 64 * 1024;
// Reading goes on while less than this is unsent, so pump() leaves under 576 KiB (512 + 64) in the
// buffer.
constexpr qint64 highWater = 512 * 1024;
} // namespace

void FileSender::start(QTcpSocket *socket, const QString &path, const HttpHeaders &headers,
                       bool closeAfter)
{
    auto *sender = new FileSender(socket, path, closeAfter);
    if (!sender->m_file.open(QIODevice::ReadOnly)) {
        delete sender;
        HttpReply::error(socket, 404, ApiText::notFound());
        ConnectionGate::responseDone(socket);
        return;
    }
    socket->write(HttpReply::head(200, headers, sender->m_file.size(), closeAfter));
    connect(socket, &QIODevice::bytesWritten, sender, &FileSender::pump);
    sender->pump();
}

FileSender::FileSender(QTcpSocket *socket, const QString &path, bool closeAfter)
    : QObject(socket), m_socket(socket), m_file(path), m_closeAfter(closeAfter)
{
}

void FileSender::pump()
{
    while (m_socket->bytesToWrite() < highWater && !m_file.atEnd()) {
        const QByteArray chunk = m_file.read(chunkBytes);
        if (chunk.isEmpty()) {
            m_socket->abort(); // the length was promised: a short file cannot end well
            return;
        }
        m_socket->write(chunk);
    }
    if (m_file.atEnd()) {
        if (m_closeAfter)
            m_socket->disconnectFromHost();
        deleteLater();
        // deleteLater() acts only back in the event loop; until then another bytesWritten would
        // finish the response twice.
        disconnect(m_socket, nullptr, this, nullptr);
        ConnectionGate::responseDone(m_socket); // the next request was held until the body is out
    }
}
