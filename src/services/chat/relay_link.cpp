#include "services/chat/relay_link.h"

#include "core/clock.h"
#include "core/logging.h"
#include "protocol/relay_payloads.h"
#include "protocol/relay_protocol.h"
#include "protocol/wire_json.h"

#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

using nlohmann::ordered_json;

using protocol::FrameType;

namespace {

constexpr qint64 kThrottleSeconds = 4;  // attempts closer than this (whole seconds) are refused
constexpr qint64 kProbeMs = 1000;
constexpr qint64 kHeartbeatMs = 15000;
constexpr qint64 kSilenceSeconds = 90;  // more whole seconds than this without a frame: dead
constexpr qint64 kStableMs = 30000;
constexpr int kMaxReconnects = 10;
constexpr qint64 kBaseDelayMs = 3000;
constexpr qint64 kMaxDelayMs = 30000;

const QByteArray &pingText()
{
    static const QByteArray text = QByteArray::fromStdString(protocol::frameText(protocol::PingPayload{}));
    return text;
}

qint64 wholeSecondsBetween(qint64 fromMs, qint64 toMs)
{
    return (toMs - fromMs) / 1000;
}

// The decoder's message without the excerpt of the offending input it appends, which may hold
// part of a private message.
QString describe(const std::exception &e)
{
    std::string text = e.what();
    if (const auto cut = text.find("; last read"); cut != std::string::npos)
        text.resize(cut);
    return QString::fromStdString(text);
}

// The envelope every received frame must have.
void checkEnvelope(const ordered_json &frame)
{
    if (!frame.is_object())
        throw std::runtime_error("frame is not a JSON object");
    const auto type = frame.find("type");
    if (type == frame.end() || !type->is_string())
        throw std::runtime_error("frame has no text \"type\"");
    const auto from = frame.find("from");
    if (from != frame.end() && !from->is_null() && !from->is_string())
        throw std::runtime_error("frame has a \"from\" that is not a text");
}

// Whether a "hello" payload (an object, or JSON text of one) lists the "ack" feature.
bool announcesAck(const ordered_json &payload)
{
    const protocol::HelloPayload hello = protocol::HelloPayload::read(
        payload.is_string() ? wirejson::parseOrDiscarded(payload.get_ref<const std::string &>()) : payload);
    return hello.has(protocol::kAckFeature);
}

// A piece of a received message that holds only white space (QChar::isSpace, as before the
// pieces were read as UTF-8): pieces with other bytes than ASCII are decoded to tell.
bool isBlank(const char *begin, const char *end)
{
    for (const char *c = begin; c != end; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x80)
            return QString::fromUtf8(begin, end - begin).trimmed().isEmpty();
        if (byte != ' ' && (byte < '\t' || byte > '\r'))
            return false;
    }
    return true;
}

} // namespace

RelayLink::RelayLink(Clock &clock, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_reconnectTimer(timers.create())
    , m_heartbeatTimer(timers.create())
    , m_stableTimer(timers.create())
    , m_probeTimer(timers.create())
    , m_lastFrameAt(clock.elapsedMs())
{
    m_reconnectTimer->setCallback([this] {
        ++m_reconnectAttempts;
        _connect(true);
    });
    m_heartbeatTimer->setCallback([this] { _heartbeatTick(); });
    m_stableTimer->setCallback([this] { m_reconnectAttempts = 0; });
    m_probeTimer->setCallback([this] { _probe(); });
}

RelayLink::~RelayLink()
{
    // Close now, while the members the socket's handlers use still exist.
    if (m_channel) {
        m_channel->disconnect(this);
        delete m_channel;
        m_channel = nullptr;
    }
}

void RelayLink::setEndpoint(const QString &wsUrl, const QString &token)
{
    m_wsUrl = wsUrl;
    m_token = token;
}

void RelayLink::setFrameHandler(FrameHandler handler)
{
    m_handler = std::move(handler);
}

void RelayLink::setHelloFrame(ordered_json frame)
{
    m_hello = std::move(frame);
}

RelayLink::Phase RelayLink::phase() const
{
    if (!m_channel || m_channelLost)
        return Phase::Offline;
    if (m_connected)
        return Phase::Connected;
    return m_channelOpen ? Phase::Open : Phase::Opening;
}

void RelayLink::connect()
{
    _connect(false);
}

void RelayLink::_connect(bool fromReconnectTimer)
{
    if (m_wsUrl.isEmpty() || m_token.isEmpty())
        return;
    if (m_connected && m_channel)
        return;
    const qint64 now = m_clock.elapsedMs();
    if (m_lastConnectAttempt && wholeSecondsBetween(*m_lastConnectAttempt, now) <= kThrottleSeconds) {
        logLine(QStringLiteral("[WS] Connect throttled (too soon)"));
        // A refused reconnect would otherwise leave the link offline until something outside
        // calls connect(); try again after the next back-off step instead.
        if (fromReconnectTimer)
            _scheduleReconnect();
        return;
    }
    disconnect();
    m_lastConnectAttempt = now;
    _openChannel();
}

void RelayLink::_openChannel()
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_channel = socket;
    m_channelOpen = false;
    m_channelLost = false;
    m_serverAcks = false;
    ++m_generation;

    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { _onOpened(socket); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString &message) { _onFrameArrival(socket, message); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray &message) {
                         _onFrameArrival(socket, QString::fromUtf8(message));
                     });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] { _onLinkLost(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { _onLinkLost(socket); });

    m_lastFrameAt = m_clock.elapsedMs();
    m_heartbeatTimer->start(kHeartbeatMs, Timer::Mode::Periodic);
    m_probeTimer->start(kProbeMs);

    // The token goes into the address as it is. The address is never logged. A failure to open
    // (a malformed address) is reported synchronously through the error signal above.
    socket->open(QUrl(m_wsUrl + QStringLiteral("?token=") + m_token));
}

void RelayLink::_closeChannel()
{
    if (!m_channel)
        return;
    QWebSocket *socket = m_channel;
    m_channel = nullptr;
    m_channelOpen = false;
    m_channelLost = false;
    m_pending.clear();
    ++m_generation;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close();
    else
        socket->abort();
    socket->deleteLater();
}

void RelayLink::disconnect()
{
    _closeChannel();
    m_connected = false;
    m_reconnectTimer->stop();
    m_stableTimer->stop();
    _stopHeartbeat();
}

void RelayLink::resetForLogin()
{
    m_reconnectAttempts = 0;
    m_lastConnectAttempt.reset();
}

bool RelayLink::_isCurrent(const QWebSocket *socket) const
{
    return socket == m_channel && !m_channelLost;
}

void RelayLink::_onOpened(QWebSocket *socket)
{
    if (!_isCurrent(socket))
        return;
    m_channelOpen = true;
    if (!m_hello.is_null())
        socket->sendTextMessage(QString::fromStdString(m_hello.dump()));
    const QList<QByteArray> pending = std::exchange(m_pending, {});
    for (const QByteArray &text : pending)
        socket->sendTextMessage(QString::fromUtf8(text));
    emit opened();
}

void RelayLink::_onFrameArrival(QWebSocket *socket, const QString &message)
{
    if (!_isCurrent(socket))
        return;
    const quint64 generation = m_generation;
    if (!m_connected) {
        _setConnected(true);
        if (generation != m_generation)
            return;
        emit firstFrameArrived();
        if (generation != m_generation)
            return;
        m_stableTimer->start(kStableMs);
    }
    m_lastFrameAt = m_clock.elapsedMs();
    _onMessage(message);
}

void RelayLink::_onLinkLost(QWebSocket *socket)
{
    // The error and the end of the stream usually both come; the loss is handled once.
    if (!_isCurrent(socket))
        return;
    m_channelLost = true;
    m_pending.clear();
    _stopHeartbeat();
    m_stableTimer->stop();
    _setConnected(false);
    _scheduleReconnect();
}

void RelayLink::_onMessage(const QString &message)
{
    const quint64 generation = m_generation;
    // One conversion for the whole message; the pieces are parsed in place. A '\n' byte never
    // occurs inside a multi-byte UTF-8 sequence.
    const QByteArray utf8 = message.toUtf8();
    const char *next = utf8.constData();
    const char *const end = next + utf8.size();
    while (next < end) {
        const char *newline = static_cast<const char *>(std::memchr(next, '\n', size_t(end - next)));
        const char *const begin = next;
        const char *const stop = newline ? newline : end;
        next = newline ? newline + 1 : end;
        if (isBlank(begin, stop))
            continue;
        try {
            const ordered_json frame = readFrame(std::string_view(begin, std::size_t(stop - begin)));
            _noteHelloAnswer(frame);
            if (m_handler)
                m_handler(frame);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[WS] Parse error: ") + describe(e));
            return;
        }
        // The handler closed or replaced the connection: the rest belongs to a link that is gone.
        if (generation != m_generation)
            return;
    }
}

ordered_json RelayLink::readFrame(std::string_view line)
{
    ordered_json frame = wirejson::parse(line, wirejson::kFrameDepth);
    checkEnvelope(frame);
    return frame;
}

void RelayLink::_noteHelloAnswer(const ordered_json &frame)
{
    // "type" is a text: the envelope was checked.
    if (frame.at("type").get_ref<const std::string &>() != protocol::nameOf(FrameType::Hello))
        return;
    const auto payload = frame.find("payload");
    if (payload != frame.end() && announcesAck(*payload))
        m_serverAcks = true;
}

void RelayLink::_probe()
{
    if (m_channel)
        (void)_write(pingText()); // a failed probe is left to the heartbeat
}

void RelayLink::_heartbeatTick()
{
    if (!m_channel)
        return;
    if (wholeSecondsBetween(m_lastFrameAt, m_clock.elapsedMs()) > kSilenceSeconds) {
        logLine(QStringLiteral("[WS] Heartbeat timeout — forcing reconnect"));
        _stopHeartbeat();
        m_stableTimer->stop();
        _closeChannel();
        m_lastConnectAttempt.reset(); // the coming reconnect is not throttled
        _setConnected(false);
        _scheduleReconnect();
        return;
    }
    const QString error = _write(pingText());
    if (error.isEmpty())
        return;
    logLine(QStringLiteral("[WS] Heartbeat send failed: ") + error);
    _stopHeartbeat();
    _setConnected(false);
    _scheduleReconnect();
}

void RelayLink::_stopHeartbeat()
{
    m_heartbeatTimer->stop();
}

bool RelayLink::send(const ordered_json &frame)
{
    if (!m_channel || !m_connected) {
        _setConnected(false);
        _scheduleReconnect();
        return false;
    }
    std::string text;
    try {
        text = frame.dump();
    } catch (const std::exception &e) {
        // Not encodable (a text that is not UTF-8): the link itself is fine.
        logLine(QStringLiteral("[WS] Send error: ") + describe(e));
        return false;
    }
    return sendText(QByteArray::fromStdString(text));
}

bool RelayLink::sendText(const QByteArray &text)
{
    if (!m_channel || !m_connected) {
        _setConnected(false);
        _scheduleReconnect();
        return false;
    }
    const QString error = _write(text);
    if (error.isEmpty())
        return true;
    logLine(QStringLiteral("[WS] Send error: ") + error);
    _setConnected(false);
    _scheduleReconnect();
    return false;
}

QString RelayLink::_write(const QByteArray &text)
{
    if (!m_channel || m_channelLost)
        return QStringLiteral("the connection is closed");
    switch (m_channel->state()) {
    case QAbstractSocket::ConnectedState: {
        const qint64 written = m_channel->sendTextMessage(QString::fromUtf8(text));
        return written == text.size() ? QString() : QStringLiteral("the frame was not written completely");
    }
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        m_pending.append(text);
        return {};
    default:
        return m_channel->error() == QAbstractSocket::UnknownSocketError
            ? QStringLiteral("the connection is closed")
            : m_channel->errorString();
    }
}

void RelayLink::_scheduleReconnect()
{
    if (m_reconnectAttempts >= kMaxReconnects)
        return;
    m_reconnectTimer->stop();
    const qint64 delay = std::clamp<qint64>(kBaseDelayMs << std::clamp(m_reconnectAttempts, 0, 4),
                                            kBaseDelayMs, kMaxDelayMs);
    logLine(QStringLiteral("[WS] Reconnect #%1 in %2ms").arg(m_reconnectAttempts + 1).arg(delay));
    m_reconnectTimer->start(delay);
}

void RelayLink::_setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    m_connected = connected;
    emit connectedChanged();
}
