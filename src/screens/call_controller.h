#pragma once

#include "services/calls/call_types.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Timer;
class TimerSource;
class VideoRenderer;
class WebRTCService;

// The call screen's logic: which view it shows (ended, incoming, video or voice in-call), the
// name, avatar and status, its own duration counter (from 0 when the screen is made, running
// while connected), the controls' labels and states, and the close 800 ms after the call ends.
// Every action is an operation of the call engine.
class CallController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("platform/webrtc/video_renderer.h")
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(int seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(bool durationShown READ durationShown NOTIFY changed)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool cameraOff READ cameraOff NOTIFY changed)
    Q_PROPERTY(bool speakerOn READ speakerOn NOTIFY changed)
    Q_PROPERTY(bool mirrorLocal READ mirrorLocal NOTIFY changed)
    Q_PROPERTY(QString muteLabel READ muteLabel NOTIFY changed)
    Q_PROPERTY(QString cameraLabel READ cameraLabel NOTIFY changed)
    Q_PROPERTY(VideoRenderer *localRenderer READ localRenderer CONSTANT)
    Q_PROPERTY(VideoRenderer *remoteRenderer READ remoteRenderer CONSTANT)

public:
    static constexpr qint64 kTickMs = 1000;
    static constexpr qint64 kCloseDelayMs = 800;

    // fileBaseUrl prefixes the avatar's server path.
    CallController(WebRTCService &engine, TimerSource &timers, QString fileBaseUrl, QObject *parent = nullptr);
    ~CallController() override;

    // "ended", "incoming", "video" or "voice".
    QString view() const;
    QString displayName() const;
    // The letter avatar: the name's first character in upper case, "?" for an empty name.
    QString initial() const;
    QString avatarUrl() const;
    QString statusText() const;
    int seconds() const { return m_seconds; }
    QString durationText() const;
    bool durationShown() const;
    bool isVideo() const;
    bool muted() const;
    bool cameraOff() const;
    bool speakerOn() const;
    bool mirrorLocal() const;
    QString muteLabel() const;
    QString cameraLabel() const;
    VideoRenderer *localRenderer() const;
    VideoRenderer *remoteRenderer() const;

    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void toggleSpeaker();
    Q_INVOKABLE void switchCamera();

signals:
    void changed();
    // 800 ms after the call reached ended or idle: the screen closes itself (when it still
    // shows and its navigator can go back).
    void closeRequested();

private:
    void onCallStateChanged();
    void tick();

    WebRTCService &m_engine;
    QString m_fileBaseUrl;
    std::unique_ptr<Timer> m_ticker;
    std::unique_ptr<Timer> m_closeTimer;
    int m_seconds = 0;
    bool m_closing = false;
};
