/*
 * Links the call engine's change signal to the opening of the call screen. startTask() takes
 * effect once: it initialises the engine if there is a chat service, and only then connects
 * checkCall().
 */
#include "screens/incoming_call_watch.h"

#include "screens/call_hub.h"
#include "services/calls/webrtc_service.h"

#include <QPointer>

IncomingCallWatch::IncomingCallWatch(WebRTCService &engine, ChatService *chat, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_chat(chat)
{
}

void IncomingCallWatch::setCallScreenShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit callScreenShownChanged();
}

void IncomingCallWatch::start()
{
    runCallOperation(startTask(), "initialize");
}

QCoro::Task<> IncomingCallWatch::startTask()
{
    if (m_started)
        co_return;
    // Set before the wait, so a second start() during initialisation cannot connect checkCall()
    // twice.
    m_started = true;
    QPointer<IncomingCallWatch> self(this);
    if (m_chat)
        co_await m_engine.initialize(*m_chat);
    if (!self)
        co_return;
    connect(&m_engine, &WebRTCService::changed, this, &IncomingCallWatch::checkCall);
    m_watching = true;
    emit watchingChanged();
}

void IncomingCallWatch::checkCall()
{
    if (m_engine.callState() != CallState::Ringing || m_engine.isCaller() || m_shown)
        return;
    // Raised before the signal, so further changes while ringing open no second screen.
    setCallScreenShown(true);
    emit openCallScreen();
}
