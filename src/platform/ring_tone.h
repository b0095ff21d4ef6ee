#pragma once

#include "platform/webrtc/gst_ptr.h"

#include <QByteArray>
#include <QObject>
#include <QString>

typedef struct _GstElement GstElement;

// Something that rings while an incoming call waits.
class Ringer
{
public:
    virtual ~Ringer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// A sound played in a loop with GStreamer until stopped: the encoded file (any format
// decodebin knows) goes through an appsrc, and each end of the sound starts it again. With
// fakeSink the sound goes to a fakesink (in real time), for tests and "media/fakeDevices". A
// failure to play logs one line and stops the ring; nothing else changes.
class RingTone : public QObject, public Ringer
{
    Q_OBJECT

public:
    static inline const QString kResource = QStringLiteral(":/sounds/ringing.mp3");

    // The sound is read from a file or a Qt resource path.
    RingTone(const QString &path, bool fakeSink, QObject *parent = nullptr);
    ~RingTone() override;

    void start() override;
    void stop() override;
    bool isPlaying() const { return m_pipeline != nullptr; }
    // How many times the sound has been started since start().
    int rounds() const { return m_rounds; }

signals:
    void roundStarted();
    // The sound cannot be played (after the ring line is logged).
    void failed(const QString &reason);

private slots:
    // From the bus: the sound has played to its end; it cannot be played.
    void onEnd();
    void fail(const QString &reason);

private:
    void feed();

    QString m_path;
    bool m_fakeSink;
    QByteArray m_sound;
    gstsupport::GstRef<GstElement> m_pipeline;
    int m_rounds = 0;
};
