/*
 * Makes the call controllers over one shared engine and starts calls. Devices are checked before
 * the engine is touched, so a refusal comes back as text and no call begins. A started call runs
 * detached through runCallOperation, so its failure reaches the log instead of the caller.
 */
#include "screens/call_hub.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "screens/call_banner_controller.h"
#include "screens/call_controller.h"
#include "screens/call_texts.h"
#include "screens/incoming_call_watch.h"
#include "services/calls/webrtc_service.h"

#include <QPointer>

void runCallOperation(QCoro::Task<> task, const char *what)
{
    // The lambda captures nothing and takes the task and label as parameters, so both live in the
    // coroutine frame after this function has returned.
    [](QCoro::Task<> t, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[WebRTC] %1 error: %2").arg(label, errorText(e)));
        }
    }(std::move(task), QString::fromLatin1(what));
}

CallHub::CallHub(WebRTCService &engine, ChatService *chat, CallDevices &devices, TimerSource &timers,
                 QString fileBaseUrl, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_chat(chat)
    , m_devices(devices)
    , m_timers(timers)
    , m_fileBaseUrl(std::move(fileBaseUrl))
{
}

CallController *CallHub::createScreenController(QObject *owner)
{
    return new CallController(m_engine, m_timers, m_fileBaseUrl, owner ? owner : this);
}

CallBannerController *CallHub::createBannerController(QObject *owner)
{
    return new CallBannerController(m_engine, m_timers, owner ? owner : this);
}

IncomingCallWatch *CallHub::createIncomingWatch(QObject *owner)
{
    return new IncomingCallWatch(m_engine, m_chat, owner ? owner : this);
}

QString CallHub::startCall(const QString &peerId, const QString &peerName, bool video)
{
    // With neither device present, a video call reports the microphone; a voice call never asks
    // for the camera.
    if (!m_devices.hasMicrophone())
        return CallTexts::microphoneRefused();
    if (video && !m_devices.hasCamera())
        return CallTexts::cameraRefused();
    runCallOperation(m_engine.startCall(peerId, peerName, video), "startCall");
    return {};
}
