#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ConferenceMemberModel;
class ConferenceService;
class Timer;
class TimerSource;
class VideoRenderer;

// The logic of the video and the voice conference screens: the ended view (state ended or
// idle), the title, the member count and the members in order, the grid for that count, the
// screen's own duration (from 0 when it is made, counting once the conference is active) in the
// screen's format, the controls' labels and states, the connection-lost overlay, and the close
// 800 ms after the conference ends. Every action is an operation of the conference engine.
class ConferenceScreenController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("screens/conference/conference_member_model.h")
    QML_ELEMENT
    QML_UNCREATABLE("made by the conference hub")
    Q_PROPERTY(bool video READ video CONSTANT)
    Q_PROPERTY(bool ended READ ended NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(int memberCount READ memberCount NOTIFY changed)
    Q_PROPERTY(ConferenceMemberModel *members READ members CONSTANT)
    Q_PROPERTY(QString gridKind READ gridKind NOTIFY changed)
    Q_PROPERTY(int gridColumns READ gridColumns NOTIFY changed)
    Q_PROPERTY(double tileAspect READ tileAspect NOTIFY changed)
    Q_PROPERTY(int seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool cameraOff READ cameraOff NOTIFY changed)
    Q_PROPERTY(QString muteLabel READ muteLabel NOTIFY changed)
    Q_PROPERTY(QString cameraLabel READ cameraLabel NOTIFY changed)
    Q_PROPERTY(bool connectionLost READ connectionLost NOTIFY changed)

public:
    static constexpr qint64 kTickMs = 1000;
    static constexpr qint64 kCloseDelayMs = 800;

    // video: the video screen's duration format and grid, else the voice screen's; fileBaseUrl
    // prefixes avatar paths.
    ConferenceScreenController(ConferenceService &engine, TimerSource &timers, QString fileBaseUrl, bool video,
                               QObject *parent = nullptr);
    ~ConferenceScreenController() override;

    bool video() const { return m_video; }
    bool ended() const;
    QString title() const;
    // The participants and the local member.
    int memberCount() const;
    ConferenceMemberModel *members() const { return m_members; }
    QString gridKind() const;
    int gridColumns() const;
    double tileAspect() const;
    int seconds() const { return m_seconds; }
    QString durationText() const;
    bool muted() const;
    bool cameraOff() const;
    QString muteLabel() const;
    QString cameraLabel() const;
    bool connectionLost() const;

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void switchCamera();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void rejoin();

signals:
    void changed();
    // 800 ms after the conference reached ended or idle: the screen closes itself (when it
    // still shows and its navigator can go back).
    void closeRequested();

private:
    void onStateChanged();
    void tick();

    ConferenceService &m_engine;
    QString m_fileBaseUrl;
    bool m_video;
    ConferenceMemberModel *m_members;
    std::unique_ptr<Timer> m_ticker;
    std::unique_ptr<Timer> m_closeTimer;
    int m_seconds = 0;
    bool m_closing = false;
};
