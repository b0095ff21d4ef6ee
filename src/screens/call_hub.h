#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class CallBannerController;
class CallController;
class ChatService;
class IncomingCallWatch;
class TimerSource;
class WebRTCService;

// Whether a usable microphone and camera exist: on the desktop that is what a call permission
// means.
class CallDevices
{
public:
    virtual ~CallDevices() = default;
    virtual bool hasMicrophone() const = 0;
    virtual bool hasCamera() const = 0;
};

// Runs an operation of the call engine without waiting for it; what it throws is logged as
// "[WebRTC] <what> error: <reason>".
void runCallOperation(QCoro::Task<> task, const char *what);

// What the screens use of one-to-one calls: the controllers of the call
// screen, the call banner and the home screen's incoming-call watch, and the chat screen's
// start of a call with its permission steps.
class CallHub : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("screens/call_banner_controller.h")
    Q_MOC_INCLUDE("screens/call_controller.h")
    Q_MOC_INCLUDE("screens/incoming_call_watch.h")
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")

public:
    static constexpr int kNoticeMs = 4000;

    // chat: what the engine is initialised with (null: it already is); fileBaseUrl prefixes
    // avatar paths.
    CallHub(WebRTCService &engine, ChatService *chat, CallDevices &devices, TimerSource &timers, QString fileBaseUrl,
            QObject *parent = nullptr);

    // Each controller lives as long as its owner.
    Q_INVOKABLE CallController *createScreenController(QObject *owner);
    Q_INVOKABLE CallBannerController *createBannerController(QObject *owner);
    Q_INVOKABLE IncomingCallWatch *createIncomingWatch(QObject *owner);

    // The chat screen's call buttons: without a microphone (or, for video, a camera) the
    // refusal notice is returned and no call starts; otherwise the call is started without
    // waiting for it and the result is empty (the caller opens the call screen at once).
    Q_INVOKABLE QString startCall(const QString &peerId, const QString &peerName, bool video);

private:
    WebRTCService &m_engine;
    ChatService *m_chat;
    CallDevices &m_devices;
    TimerSource &m_timers;
    QString m_fileBaseUrl;
};
