#pragma once

#include <QObject>
#include <QString>

// One asynchronous GStreamer operation (a webrtcbin promise) as the GUI thread sees it: it
// finishes once, with a session description text or nothing on success, or with an error.
class RtcOperation : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isDone() const { return m_done; }
    bool ok() const { return m_ok; }
    const QString &sdp() const { return m_sdp; }
    const QString &error() const { return m_error; }

    // Only the first of these counts.
    void succeed(const QString &sdp = QString());
    void fail(const QString &error);

signals:
    void finished();

private:
    bool m_done = false;
    bool m_ok = false;
    QString m_sdp;
    QString m_error;
};
