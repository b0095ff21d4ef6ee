#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>

// Thrown by a system call screen operation that fails.
class SystemCallScreenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The operating system's own call screen (phone platforms): incoming calls ring there with
// accept and decline buttons, outgoing calls are registered there. Operations throw
// SystemCallScreenError on failure. Parameters are the platform's call parameters as JSON
// (see CallKitService for their keys).
class SystemCallScreen : public QObject
{
    Q_OBJECT

public:
    enum class EventKind { Accept, Decline, Ended, Timeout, Other };
    Q_ENUM(EventKind)

    using Json = nlohmann::ordered_json;
    using QObject::QObject;

    virtual QCoro::Task<> showIncomingCall(Json params) = 0;
    virtual QCoro::Task<> startOutgoingCall(Json params) = 0;
    virtual QCoro::Task<> setCallConnected(QString callId) = 0;
    virtual QCoro::Task<> endCall(QString callId) = 0;
    virtual QCoro::Task<> endAllCalls() = 0;

signals:
    // What the user or the system did on the screen.
    void event(SystemCallScreen::EventKind kind);
};

// The desktop has no system call screen: every operation fails and no event ever comes; calls
// run in the application's own screens.
class DesktopCallScreen final : public SystemCallScreen
{
    Q_OBJECT

public:
    using SystemCallScreen::SystemCallScreen;

    QCoro::Task<> showIncomingCall(Json params) override;
    QCoro::Task<> startOutgoingCall(Json params) override;
    QCoro::Task<> setCallConnected(QString callId) override;
    QCoro::Task<> endCall(QString callId) override;
    QCoro::Task<> endAllCalls() override;
};
