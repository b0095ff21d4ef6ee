#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Watches that a request body keeps arriving: after a grace period, at least minBytesPerSecond
// on average since it started. A client that trickles its body holds a connection (and for an
// upload, one of few upload places) for as long as it likes otherwise.
class TransferPace : public QObject
{
    Q_OBJECT
public:
    // minBytesPerSecond 0: no check.
    TransferPace(qint64 minBytesPerSecond, int graceMs, std::function<void()> tooSlow,
                 QObject *parent = nullptr);

    void start();
    void stop();
    void add(qint64 bytes) { m_bytes += bytes; }

private:
    void check();

    qint64 m_minBytesPerSecond;
    int m_graceMs;
    std::function<void()> m_tooSlow;
    QElapsedTimer m_since;
    QTimer m_check;
    qint64 m_bytes = 0;
};
