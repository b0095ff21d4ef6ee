#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

// Notices a peer that has gone without a word: every packet that reaches the ICE transports
// (nicesrc) of a connection's bin is stamped, and while the connection is up, a silence longer
// than the limit is reported once. A live peer is never that quiet: besides its media it sends
// RTCP reports at most 7.5 s apart and answers ICE keep-alive checks.
class GstPeerSilence : public QObject
{
    Q_OBJECT

public:
    // bin: the connection's bin, watched for the ICE sources webrtcbin makes inside it.
    GstPeerSilence(GstElement *bin, int limitMs, std::function<void()> onSilence, QObject *parent = nullptr);
    ~GstPeerSilence() override;

    // While armed (the connection is up) silence is measured, from the moment of arming.
    void arm();
    void disarm();
    int limitMs() const { return m_limitMs; }

private:
    void check();

    GstElement *m_bin;
    unsigned long m_handler = 0;
    int m_limitMs;
    std::function<void()> m_onSilence;
    std::shared_ptr<std::atomic<qint64>> m_lastPacketUs; // g_get_monotonic_time
    QTimer m_timer;
};
