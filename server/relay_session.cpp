#include "relay_session.h"

#include "frame_scan.h"
#include "json_util.h"
#include "relay_hub.h"
#include "server_log.h"

#include <QPointer>
#include <QTimer>

namespace {
// Written frames are handed to the kernel once this much waits: the socket alone writes one
// block per event-loop turn, and a turn that relays a sender's burst of hundreds of frames
// would keep them all from the receiver until it ends.
constexpr qint64 flushThresholdBytes = 16 * 1024;
// A peer closed for its traffic that does not answer our close within this is cut off.
constexpr int closeAnswerMs = 1000;

RefusalMeter::Limits refusalLimits(const RelayLimits &l)
{
    return {l.maxInvalidFrames, l.invalidFrameWindowMs, l.refusalLogLines, l.refusalLogIntervalMs};
}

// The id of an oversized chat frame, so that its sender can mark that message failed. The scan
// is bounded by the WebSocket message limit.
QString oversizedChatId(QByteArrayView piece)
{
    FrameScan frame;
    if (!FrameScan::scan(std::string_view(piece.data(), size_t(piece.size())), &frame)
        || (frame.type != "chat-relay" && frame.type != "group-chat"))
        return {};
    return QString::fromStdString(frame.payloadId());
}
} // namespace

RelaySession::RelaySession(std::unique_ptr<QWebSocket> socket, QString userId, RelayHub &hub,
                           qint64 maxFrameBytes)
    : m_socket(std::move(socket)), m_userId(std::move(userId)), m_userIdUtf8(m_userId.toStdString()), m_hub(hub),
      m_maxFrameBytes(maxFrameBytes), m_refusals(refusalLimits(hub.limits()))
{
    m_lastFrame.start();
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &RelaySession::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this] {
        m_lastFrame.restart();
        if (countInvalid())
            sendError("binary-not-supported");
    });
    connect(m_socket.get(), &QWebSocket::pong, this, [this] { m_lastFrame.restart(); });
    connect(m_socket.get(), &QWebSocket::bytesWritten, this, &RelaySession::continueReplay);
    // A write to a peer that is gone can report the loss from inside the write, while the hub
    // walks its lists of links to send a frame to each: the hub hears of it on the next turn (the
    // link takes nothing more meanwhile).
    connect(m_socket.get(), &QWebSocket::disconnected, this, [this] {
        if (m_closed)
            return;
        m_closed = true;
        QMetaObject::invokeMethod(this, [this] { m_hub.sessionClosed(*this); }, Qt::QueuedConnection);
    });
}

RelaySession::~RelaySession()
{
    if (m_socket)
        m_socket->disconnect(this);
}

void RelaySession::send(const QString &frameText)
{
    if (isClosed())
        return;
    m_socket->sendTextMessage(frameText);
    if (m_socket->bytesToWrite() < flushThresholdBytes)
        return;
    m_socket->flush();
    const qint64 waiting = m_socket->bytesToWrite();
    if (waiting > m_hub.limits().maxLinkWriteBytes) {
        // Closed later: the hub may be walking its lists of links right now.
        closeWith(QStringLiteral("[Relay] Closed a link that does not read what it is sent (%1 bytes waiting)").arg(waiting));
    }
}

void RelaySession::sendError(const char *reason, const QString &msgId)
{
    send(JsonUtil::errorFrame(reason, msgId));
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

void RelaySession::logRefusal(const QString &line)
{
    m_refusals.log(m_hub.now(), line);
}

void RelaySession::continueReplay()
{
    if (m_replayQueued || !replaying() || isClosed() || bytesToWrite() >= m_hub.limits().replayWatermarkBytes)
        return;
    // Queued: a page per event-loop turn, so that other clients are served between pages.
    m_replayQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_replayQueued = false;
        if (replaying() && !isClosed())
            m_hub.replayKept(*this);
    }, Qt::QueuedConnection);
}

bool RelaySession::countInvalid()
{
    if (!m_refusals.countInvalid(m_hub.now()))
        return true;
    closeWith(QStringLiteral("[Relay] Closed a link that keeps sending invalid frames"),
              QWebSocketProtocol::CloseCodePolicyViolated);
    return false;
}

void RelaySession::closeWith(const QString &logLine, std::optional<QWebSocketProtocol::CloseCode> code)
{
    if (isClosed())
        return;
    m_closing = true;
    serverLog(logLine);
    if (!code) {
        QMetaObject::invokeMethod(this, &RelaySession::abort, Qt::QueuedConnection);
        return;
    }
    m_socket->close(*code, QStringLiteral("invalid-frames"));
    QTimer::singleShot(closeAnswerMs, this, &RelaySession::abort);
}

void RelaySession::onText(const QString &message)
{
    if (isClosed())
        return;
    m_lastFrame.restart();
    // A client that speaks (confirms what it read, say) has room for more: what still waits for
    // it goes to the kernel before this frame's work. Otherwise, while the server's turns are
    // long (a returning user's kept frames confirmed by the hundred), the socket would hand it
    // one block per turn and leave it idle.
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    const QByteArray data = message.toUtf8();
    QPointer<RelaySession> alive(this);
    // Refusals without a message id get an error each up to a few per message; one more error
    // counts the rest (a message may hold 100,000 bad lines).
    int answered = 0;
    qint64 leftOut = 0;
    const char *leftOutReason = nullptr;
    auto refuse = [&](const char *reason, const QString &msgId = {}) {
        if (!countInvalid())
            return false;
        if (!msgId.isEmpty() || answered < m_hub.limits().maxErrorRepliesPerMessage) {
            answered += msgId.isEmpty() ? 1 : 0;
            sendError(reason, msgId);
        } else {
            ++leftOut;
            leftOutReason = reason;
        }
        return true;
    };
    qsizetype pos = 0;
    while (pos <= data.size() && alive && !isClosed()) {
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        const QByteArrayView piece = QByteArrayView(data).sliced(pos, end - pos).trimmed();
        pos = end + 1;
        if (piece.isEmpty())
            continue;
        if (piece.size() > m_maxFrameBytes) {
            refuse("frame-too-large", oversizedChatId(piece));
            continue;
        }
        FrameScan frame;
        if (!FrameScan::scan(std::string_view(piece.data(), size_t(piece.size())), &frame)) {
            refuse("not-a-json-object");
            continue;
        }
        if (!frame.hasType && !countInvalid())
            break; // the hub logs and drops it; no error, as ever
        m_hub.handleFrame(*this, frame);
    }
    if (alive && leftOut > 0)
        send(JsonUtil::errorFrame(leftOutReason, {}, leftOut));
}
