#pragma once

#include "refusal_meter.h"
#include "relay_socket.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class RelayHub;

// One authenticated WebSocket of a user, as the hub's thread sees it (its socket is a RelaySocket,
// maybe on another thread). It refuses the oversized or unreadable frames its socket read with an
// "error" frame, and hands the rest to the hub. A link that does not read what it is sent, or
// keeps sending invalid frames, is closed. It paces the replay of the user's kept frames by
// what its socket has written.
class RelaySession : public QObject
{
    Q_OBJECT
public:
    // Undetermined until the first frame: "hello" with "ack" makes it Ack, anything else Legacy.
    enum class Mode { Undetermined, Legacy, Ack };

    // `place` is held for as long as the link is (its place among the open connections).
    RelaySession(std::shared_ptr<RelaySocket> socket, QString userId, RelayHub &hub, std::shared_ptr<void> place);

    quint64 linkId() const { return m_socket->id(); }
    const QString &userId() const { return m_userId; }
    const std::string &userIdUtf8() const { return m_userIdUtf8; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    // Stored frames delivered while the mode was still unknown.
    std::vector<qint64> &provisional() { return m_provisional; }
    qint64 idleMs() const { return m_socket->idleMs(); }

    // Closed, or being closed: nothing more is sent to it.
    bool isClosed() const { return m_closed || m_closing || m_socket->isEnded(); }
    // What the link read before its socket went is still handled: a link thread mirrors the end at
    // once, while the messages read before it wait their turn in the hub's inbox.
    bool takesInput() const { return !m_closed && !m_closing; }
    void send(const QString &frameText);
    // The message id, when there is one, lets the client mark that message failed.
    void sendError(const char *reason, const QString &msgId = {});
    void abort();
    qint64 bytesToWrite() const { return m_socket->bytesToWrite(); }
    // What its socket told the hub.
    void handle(LinkEvent &event);
    // A line about a frame of this link that was refused or dropped (rate limited per link).
    void logRefusal(const QString &line);

    // The replay of kept frames: from the start, then page by page after the last seq sent.
    bool replaying() const { return m_replayAfter >= 0; }
    qint64 replayedUpTo() const { return m_replayAfter; }
    void startReplay();
    void replayed(qint64 seq) { m_replayAfter = seq; }
    void endReplay();
    // The hub's next page, once the socket has room for it (now, or after bytes are written).
    void continueReplay();

private:
    void onInput(const LinkInput &input);
    // Counts an invalid frame; false when that closed the link.
    bool countInvalid();
    // Without a code the socket is cut (a peer that does not read would not read a close frame).
    void closeWith(const QString &logLine, std::optional<QWebSocketProtocol::CloseCode> code = std::nullopt);

    std::shared_ptr<RelaySocket> m_socket;
    std::shared_ptr<void> m_place;
    QString m_userId;
    std::string m_userIdUtf8;
    RelayHub &m_hub;
    Mode m_mode = Mode::Undetermined;
    std::vector<qint64> m_provisional;
    RefusalMeter m_refusals;
    qint64 m_replayAfter = -1;
    bool m_replayQueued = false;
    bool m_closing = false; // our side has ended it; the socket's end is still to come
    bool m_closed = false;
};
