#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ChatService;
class WebRTCService;

// The home screen's watch for incoming calls: after its first frame it initialises the call
// engine and then, on every change of the engine, opens the call screen for a ringing incoming
// call unless the call screen it opened is still up (callScreenShown).
class IncomingCallWatch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the call hub")
    Q_PROPERTY(bool callScreenShown READ callScreenShown WRITE setCallScreenShown NOTIFY callScreenShownChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)

public:
    IncomingCallWatch(WebRTCService &engine, ChatService *chat, QObject *parent = nullptr);

    bool callScreenShown() const { return m_shown; }
    void setCallScreenShown(bool shown);
    bool watching() const { return m_watching; }

    // After the home screen's first frame.
    Q_INVOKABLE void start();
    QCoro::Task<> startTask();

signals:
    // Push the call screen on "/call"; callScreenShown is already set and is cleared by the
    // screen when it closes.
    void openCallScreen();
    void callScreenShownChanged();
    void watchingChanged();

private:
    void checkCall();

    WebRTCService &m_engine;
    ChatService *m_chat;
    bool m_shown = false;
    bool m_watching = false;
    bool m_started = false;
};
