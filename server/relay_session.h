#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

class RelayHub;

// One authenticated WebSocket of a user. It splits each message into frames (one JSON object
// per line), refuses oversized or unreadable ones with an "error" frame, and hands the rest to
// the hub.
class RelaySession : public QObject
{
    Q_OBJECT
public:
    // Undetermined until the first frame: "hello" with "ack" makes it Ack, anything else Legacy.
    enum class Mode { Undetermined, Legacy, Ack };

    RelaySession(std::unique_ptr<QWebSocket> socket, QString userId, RelayHub &hub,
                 qint64 maxFrameBytes);
    ~RelaySession() override;

    const QString &userId() const { return m_userId; }
    const std::string &userIdUtf8() const { return m_userIdUtf8; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    // Stored frames delivered while the mode was still unknown.
    std::vector<qint64> &provisional() { return m_provisional; }
    qint64 idleMs() const { return m_lastFrame.elapsed(); }

    bool isClosed() const { return m_closed; }
    void send(const QString &frameText);
    void sendError(const char *reason);
    void abort();

private:
    void onText(const QString &message);

    std::unique_ptr<QWebSocket> m_socket;
    QString m_userId;
    std::string m_userIdUtf8;
    RelayHub &m_hub;
    qint64 m_maxFrameBytes;
    Mode m_mode = Mode::Undetermined;
    std::vector<qint64> m_provisional;
    QElapsedTimer m_lastFrame;
    bool m_closed = false;
};
