#pragma once

#include "services/calls/call_types.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class Timer;
class TimerSource;
class WebRTCService;

// The call banner's logic: shown exactly while a call rings, connects or is connected and the
// call screen is not the visible route; its own seconds counter restarts at 0 each time it
// shows and stops (back to 0) when it hides; the title and the state label.
class CallBannerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool callScreenVisible READ callScreenVisible WRITE setCallScreenVisible NOTIFY changed)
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
    bool shown() const { return m_visible; }
    int seconds() const { return m_seconds; }
    QString title() const;
    QString stateLabel() const;
    bool isVideo() const;

signals:
    void changed();
    void shownChanged();

private:
    void evaluate();

    WebRTCService &m_engine;
    std::unique_ptr<Timer> m_ticker;
    bool m_callScreenVisible = false;
    bool m_visible = false;
    int m_seconds = 0;
};
