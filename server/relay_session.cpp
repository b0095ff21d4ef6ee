#include "relay_session.h"

#include "frame_scan.h"
#include "json_util.h"
#include "relay_hub.h"

#include <QPointer>

using JsonUtil::Json;

RelaySession::RelaySession(std::unique_ptr<QWebSocket> socket, QString userId, RelayHub &hub,
                           qint64 maxFrameBytes)
    : m_socket(std::move(socket)), m_userId(std::move(userId)), m_userIdUtf8(m_userId.toStdString()), m_hub(hub),
      m_maxFrameBytes(maxFrameBytes)
{
    m_lastFrame.start();
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &RelaySession::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this] {
        m_lastFrame.restart();
        sendError("binary-not-supported");
    });
    connect(m_socket.get(), &QWebSocket::pong, this, [this] { m_lastFrame.restart(); });
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        if (!m_closed) {
            m_closed = true;
            m_hub.sessionClosed(*this);
        }
    });
}

RelaySession::~RelaySession()
{
    if (m_socket)
        m_socket->disconnect(this);
}

namespace {
// Written frames are handed to the kernel once this much waits: the socket alone writes one
// block per event-loop turn, and a turn that relays a sender's burst of hundreds of frames
// would keep them all from the receiver until it ends.
constexpr qint64 flushThresholdBytes = 16 * 1024;
} // namespace

void RelaySession::send(const QString &frameText)
{
    if (m_closed)
        return;
    m_socket->sendTextMessage(frameText);
    if (m_socket->bytesToWrite() >= flushThresholdBytes)
        m_socket->flush();
}

void RelaySession::sendError(const char *reason)
{
    send(JsonUtil::dumpQ(Json{{"type", "error"}, {"payload", Json{{"reason", reason}}}}));
}

void RelaySession::abort()
{
    if (m_closed)
        return;
    m_socket->abort(); // usually reported at once through disconnected()
    if (!m_closed) {
        m_closed = true;
        m_hub.sessionClosed(*this);
    }
}

void RelaySession::onText(const QString &message)
{
    m_lastFrame.restart();
    // A client that speaks (confirms what it read, say) has room for more: what still waits for
    // it goes to the kernel before this frame's work. Otherwise, while the server's turns are
    // long (a returning user's kept frames confirmed by the hundred), the socket would hand it
    // one block per turn and leave it idle.
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    const QByteArray data = message.toUtf8();
    QPointer<RelaySession> alive(this);
    qsizetype pos = 0;
    while (pos <= data.size() && alive && !m_closed) {
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        const QByteArrayView piece = QByteArrayView(data).sliced(pos, end - pos).trimmed();
        pos = end + 1;
        if (piece.isEmpty())
            continue;
        if (piece.size() > m_maxFrameBytes) {
            sendError("frame-too-large");
            continue;
        }
        FrameScan frame;
        if (!FrameScan::scan(std::string_view(piece.data(), size_t(piece.size())), &frame)) {
            sendError("not-a-json-object");
            continue;
        }
        m_hub.handleFrame(*this, frame);
    }
}
