#pragma once

#include <QObject>
#include <QUrl>

// Plays one voice message at a time: a local file or an address.
class AudioPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts playing source, replacing what plays now (without a stopped() for it). False, with
    // the reason in error, when playback cannot start; failures found later come as failed().
    virtual bool play(const QUrl &source, QString &error) = 0;
    // Stops playback; stopped() follows when something was playing.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

signals:
    // The end of the stream was reached.
    void finished();
    // Playback was stopped before its end.
    void stopped();
    // Playback broke off with this error.
    void failed(const QString &error);
};
