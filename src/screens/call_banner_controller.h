#pragma once

#include "services/calls/call_types.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ConferenceService;
class Timer;
class TimerSource;
class WebRTCService;

// The call banner's logic: shown exactly while a call rings, connects or is connected and the
// call screen is not the visible route; otherwise, given the conference engine, while a
// conference runs (inviting, joining or active) and neither the call screen nor a conference
// screen is the visible route. Its own seconds counter restarts at 0 each time it shows (or
// turns from one to the other) and stops (back to 0) when it hides; the title and the state
// label.
class CallBannerController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("services/calls/conference_service.h")
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool callScreenVisible READ callScreenVisible WRITE setCallScreenVisible NOTIFY changed)
    Q_PROPERTY(bool conferenceScreenVisible READ conferenceScreenVisible WRITE setConferenceScreenVisible NOTIFY changed)
    Q_PROPERTY(ConferenceService *conferences READ conferences WRITE setConferences NOTIFY changed)
    Q_PROPERTY(bool isConference READ isConference NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(int seconds READ seconds NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString stateLabel READ stateLabel NOTIFY changed)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY changed)

public:
    static constexpr qint64 kTickMs = 1000;

    CallBannerController(WebRTCService &engine, TimerSource &timers, QObject *parent = nullptr);
    ~CallBannerController() override;

    bool callScreenVisible() const { return m_callScreenVisible; }
    void setCallScreenVisible(bool visible);
    bool conferenceScreenVisible() const { return m_conferenceScreenVisible; }
    void setConferenceScreenVisible(bool visible);
    ConferenceService *conferences() const;
    void setConferences(ConferenceService *conferences);
    bool shown() const { return m_kind != Kind::None; }
    // What it shows is a conference (a tap returns to its screen).
    bool isConference() const { return m_kind == Kind::Conference; }
    int seconds() const { return m_seconds; }
    QString title() const;
    QString stateLabel() const;
    bool isVideo() const;

signals:
    void changed();
    void shownChanged();

private:
    enum class Kind { None, Call, Conference };
    Kind wanted() const;
    void evaluate();

    WebRTCService &m_engine;
    QPointer<ConferenceService> m_conferences;
    std::unique_ptr<Timer> m_ticker;
    bool m_callScreenVisible = false;
    bool m_conferenceScreenVisible = false;
    Kind m_kind = Kind::None;
    int m_seconds = 0;
};
