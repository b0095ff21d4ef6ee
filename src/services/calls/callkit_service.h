#pragma once

#include "platform/system_call_screen.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Timer;
class TimerSource;

// Mirrors each one-to-one call on the system call screen where the platform has one: incoming
// calls ring there, outgoing ones are registered, and the system is told when a call connects
// and ends. Accept and hang-up on the system screen come back through onAccept and onEnd.
// No report ever fails toward the caller: failures are logged ("[CallKit] ... error: ...").
// After a dismissal (the user answered in the application) the decline, end and time-out
// events of the next second are ignored, so the system screen going away does not end the
// call just answered.
class CallKitService : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    static constexpr qint64 kSuppressMs = 1000;
    static constexpr int kRingingMs = 45000;

    CallKitService(SystemCallScreen &screen, TimerSource &timers, QObject *parent = nullptr);
    ~CallKitService() override;

    // Subscribes to the screen's events once ("[CallKit] Initialized").
    QCoro::Task<> init();
    QCoro::Task<> reportIncomingCall(QString callerName, bool isVideo);
    QCoro::Task<> reportOutgoingCall(QString calleeName);
    QCoro::Task<> reportCallConnected();
    QCoro::Task<> reportCallEnded();
    QCoro::Task<> dismissIncomingNotification();

    // Set by the call engine.
    std::function<void()> onAccept;
    std::function<void()> onEnd;

    bool isInitialized() const { return m_initialized; }
    const std::optional<QString> &currentCallId() const { return m_currentCallId; }
    bool suppressEvents() const { return m_suppressEvents; }

    // The parameters given to the system screen.
    static Json incomingParams(const QString &callId, const QString &callerName, bool isVideo);
    static Json outgoingParams(const QString &callId, const QString &calleeName);

private:
    void onEvent(SystemCallScreen::EventKind kind);
    void forgetCall(const QString &callId);

    SystemCallScreen &m_screen;
    std::unique_ptr<Timer> m_suppressTimer;
    bool m_initialized = false;
    std::optional<QString> m_currentCallId;
    bool m_suppressEvents = false;
};
