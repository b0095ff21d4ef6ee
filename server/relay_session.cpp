/*
 * Runs the hub's side of one link: socket events enter through handle(), readable frames go on to
 * the hub, and refusals return to the client as error frames. Two flags order the end of a link:
 * m_closing stops traffic both ways while the socket's end is awaited, and m_closed guards the
 * single sessionClosed call. Replay is a loop through the socket, in which written bytes come back
 * as Progress and ask for the next page.
 */
#include "relay_session.h"

#include "json_util.h"
#include "relay_hub.h"
#include "server_log.h"

#include <QPointer>
#include <QTimer>

namespace {
// A peer closed for its traffic that does not answer our close within this is cut off.
constexpr int closeAnswerMs = 1000;

RefusalMeter::Limits refusalLimits(const RelayLimits &l)
{
    return {l.maxInvalidFrames, l.invalidFrameWindowMs, l.refusalLogLines, l.refusalLogIntervalMs};
}
} // namespace

RelaySession::RelaySession(std::shared_ptr<RelaySocket> socket, QString userId, RelayHub &hub,
                           std::shared_ptr<void> place)
    : m_socket(std::move(socket)), m_place(std::move(place)), m_userId(std::move(userId)),
      m_userIdUtf8(m_userId.toStdString()), m_hub(hub), m_refusals(refusalLimits(hub.limits()))
{
}

void RelaySession::handle(LinkEvent &event)
{
    switch (event.kind) {
    case LinkEvent::Kind::Input:
        return onInput(*event.input);
    case LinkEvent::Kind::Progress:
        return continueReplay();
    case LinkEvent::Kind::Overfull:
        m_closing = true; // its socket was cut; its end is still to come
        serverLog(QStringLiteral("[Relay] Closed a link that does not read what it is sent (%1 bytes waiting)")
                      .arg(event.waiting));
        return;
    case LinkEvent::Kind::Closed:
        // After abort() the socket's own end can still arrive here; the hub has been told by then.
        if (m_closed)
            return;
        m_closed = true;
        m_hub.sessionClosed(*this);
        return;
    }
}

void RelaySession::send(const QString &frameText)
{
    if (!isClosed())
        m_socket->send(frameText);
}

void RelaySession::sendError(const char *reason, const QString &msgId)
{
    send(JsonUtil::errorFrame(reason, msgId));
}

void RelaySession::abort()
{
    if (m_closed)
        return;
    m_socket->abort();
    // Set before the hub is told, so that a send() or abort() made from sessionClosed does
    // nothing.
    m_closed = true;
    m_hub.sessionClosed(*this);
}

void RelaySession::logRefusal(const QString &line)
{
    m_refusals.log(m_hub.now(), line);
}

void RelaySession::startReplay()
{
    // Zero makes replaying() true before a page has been sent; -1 means no replay.
    m_replayAfter = 0;
    m_socket->setPacing(true);
}

void RelaySession::endReplay()
{
    m_replayAfter = -1;
    m_socket->setPacing(false);
}

void RelaySession::continueReplay()
{
    // With the default watermark, 262,144 waiting bytes return here and 262,143 queue a page.
    // Returning loses nothing, as a later Progress event asks again.
    if (m_replayQueued || !replaying() || isClosed() || bytesToWrite() >= m_hub.limits().replayWatermarkBytes)
        return;
    // Queued: a page per event-loop turn, so that other clients are served between pages.
    m_replayQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the page is sent, so that writes it causes can queue the next one. The
        // state is checked again because the link may have ended since the call was queued.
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
        // Queued, so that sessionClosed does not run in the middle of the caller's work.
        QMetaObject::invokeMethod(this, &RelaySession::abort, Qt::QueuedConnection);
        return;
    }
    m_socket->close(*code, QStringLiteral("invalid-frames"));
    // Does nothing if the Closed event came first, and is dropped if the session is destroyed.
    QTimer::singleShot(closeAnswerMs, this, &RelaySession::abort);
}

void RelaySession::onInput(const LinkInput &input)
{
    if (!takesInput())
        return;
    // Handling a frame can end this session, so members are touched after it only while this is
    // set.
    QPointer<RelaySession> alive(this);
    // Refusals without a message id get an error each up to a few per message; one more error
    // counts the rest (a message may hold 100,000 bad lines).
    int answered = 0;
    qint64 leftOut = 0;
    const char *leftOutReason = nullptr;
    auto refuse = [&](const char *reason, const QString &msgId = {}) {
        if (!countInvalid())
            return false;
        // With a limit of 8, twenty bad lines without an id give 8 errors and one more that counts
        // 12. Refusals with an id are answered individually and use up none of the 8.
        if (!msgId.isEmpty() || answered < m_hub.limits().maxErrorRepliesPerMessage) {
            answered += msgId.isEmpty() ? 1 : 0;
            sendError(reason, msgId);
        } else {
            ++leftOut;
            leftOutReason = reason;
        }
        return true;
    };
    for (const LinkInput::Piece &piece : input.pieces) {
        if (!alive || !takesInput())
            break;
        switch (piece.kind) {
        case LinkInput::Kind::Binary:
            // Needs no cap on replies, since a binary message arrives as a single piece.
            if (countInvalid())
                sendError("binary-not-supported");
            continue;
        case LinkInput::Kind::TooLarge:
            refuse("frame-too-large", piece.chatId);
            continue;
        case LinkInput::Kind::NotJson:
            refuse("not-a-json-object");
            continue;
        case LinkInput::Kind::Frame:
            break;
        }
        if (!piece.frame.hasType && !countInvalid())
            break; // the hub logs and drops it; no error, as ever
        m_hub.handleFrame(*this, piece.frame);
    }
    if (alive && leftOut > 0)
        send(JsonUtil::errorFrame(leftOutReason, {}, leftOut));
}
