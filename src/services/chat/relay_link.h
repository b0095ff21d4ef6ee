#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class Clock;
class Timer;
class TimerSource;
class QWebSocket;

// The client's one WebSocket link to the relay: connect with throttle, connect probe,
// 15-second heartbeat, silence detection, reconnection with back-off, the single write path and
// the splitting of received messages into frames. The owner (ChatService) decides when to
// connect, sets the endpoint and handles the decoded frames; this class knows no frame types
// except "ping" (written) and "hello" (the delivery-acknowledgement handshake).
//
// Frames given to the handler are JSON objects whose "type" is a text and whose "from", when
// present and not null, is a text; anything else is a parse error. Every frame goes to the
// handler, the "hello" answer included.
class RelayLink : public QObject
{
    Q_OBJECT

public:
    // Offline: no channel or a dead one; Opening: socket not open yet; Open: open, no frame
    // yet; Connected: a frame has arrived on the current channel.
    enum class Phase { Offline, Opening, Open, Connected };
    Q_ENUM(Phase)

    using FrameHandler = std::function<void(const nlohmann::ordered_json &frame)>;

    RelayLink(Clock &clock, TimerSource &timers, QObject *parent = nullptr);
    ~RelayLink() override;

    // The relay address (AppConstants::wsUrl) and the session token, appended as "?token=".
    // connect() does nothing while either is empty.
    void setEndpoint(const QString &wsUrl, const QString &token);
    // Called for every frame received, in order. An exception thrown by the handler is logged
    // as a parse error and drops the rest of that WebSocket message.
    void setFrameHandler(FrameHandler handler);
    // A frame written first on every new connection, as soon as the socket opens (before the
    // probe and anything else). Null: none.
    void setHelloFrame(nlohmann::ordered_json frame);

    // Opens the link unless it is live or the last attempt that passed is at most 4 whole
    // seconds old (then it logs the throttle; a throttled reconnect is rescheduled).
    void connect();
    // Closes the link and stops every connection timer. Announces nothing and keeps
    // reconnectAttempts and the time of the last attempt.
    void disconnect();
    // The one write path: true when the frame was written. While the link is not connected the
    // frame is dropped and a reconnect is scheduled.
    bool send(const nlohmann::ordered_json &frame);
    // The same for a frame already written as compact JSON text (UTF-8).
    bool sendText(const QByteArray &text);
    // Forgets the reconnect count and the last attempt (a new login).
    void resetForLogin();

    // One received line read as a frame (parsed, its envelope checked); throws what the reading
    // refuses. What the link hands to the frame handler.
    static nlohmann::ordered_json readFrame(std::string_view line);

    bool isConnected() const { return m_connected; }
    Phase phase() const;
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // The server answered this connection's hello with the "ack" feature.
    bool serverAcks() const { return m_serverAcks; }

signals:
    // isConnected changed (every change except the one made by disconnect()).
    void connectedChanged();
    // The link became connected: the first frame arrived on a connection.
    void firstFrameArrived();
    // A new WebSocket connection is open; the hello frame, if any, is already written.
    void opened();

private:
    void _connect(bool fromReconnectTimer);
    void _openChannel();
    void _closeChannel();
    void _onOpened(QWebSocket *socket);
    void _onFrameArrival(QWebSocket *socket, const QString &message);
    void _onLinkLost(QWebSocket *socket);
    void _onMessage(const QString &message);
    void _noteHelloAnswer(const nlohmann::ordered_json &frame);
    void _heartbeatTick();
    void _probe();
    void _scheduleReconnect();
    void _stopHeartbeat();
    void _setConnected(bool connected);
    bool _isCurrent(const QWebSocket *socket) const;
    // Writes one text to the channel; empty on success, else the error. While the socket is
    // still opening the text is kept and written once it opens.
    QString _write(const QByteArray &text);

    Clock &m_clock;
    std::unique_ptr<Timer> m_reconnectTimer;
    std::unique_ptr<Timer> m_heartbeatTimer;
    std::unique_ptr<Timer> m_stableTimer;
    std::unique_ptr<Timer> m_probeTimer;

    QString m_wsUrl;
    QString m_token;
    FrameHandler m_handler;
    nlohmann::ordered_json m_hello;

    QWebSocket *m_channel = nullptr;
    bool m_channelOpen = false;
    bool m_channelLost = false;
    QList<QByteArray> m_pending; // written while the socket was opening
    quint64 m_generation = 0;    // changes whenever the channel is replaced or closed

    bool m_connected = false;
    bool m_serverAcks = false;
    int m_reconnectAttempts = 0;
    std::optional<qint64> m_lastConnectAttempt; // Clock::elapsedMs
    qint64 m_lastFrameAt = 0;                   // Clock::elapsedMs
};
