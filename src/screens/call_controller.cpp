#include "screens/call_controller.h"

#include "core/clock.h"
#include "screens/call_hub.h"
#include "screens/call_texts.h"
#include "screens/contact_list_model.h"
#include "screens/screen_texts.h"
#include "services/calls/webrtc_service.h"

namespace {

bool isOver(CallState state)
{
    return state == CallState::Ended || state == CallState::Idle;
}

} // namespace

CallController::CallController(WebRTCService &engine, TimerSource &timers, QString fileBaseUrl, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_fileBaseUrl(std::move(fileBaseUrl))
    , m_ticker(timers.create())
    , m_closeTimer(timers.create())
{
    m_ticker->setCallback([this] { tick(); });
    m_closeTimer->setCallback([this] { emit closeRequested(); });
    connect(&m_engine, &WebRTCService::changed, this, &CallController::onCallStateChanged);
    connect(&m_engine, &WebRTCService::changed, this, &CallController::changed);
    if (m_engine.callState() == CallState::Connected)
        m_ticker->start(kTickMs, Timer::Mode::Periodic);
}

CallController::~CallController() = default;

void CallController::onCallStateChanged()
{
    const CallState state = m_engine.callState();
    if (state == CallState::Connected && !m_ticker->isActive()) {
        m_ticker->start(kTickMs, Timer::Mode::Periodic);
    } else if (isOver(state)) {
        m_ticker->stop();
        // Once: the engine goes on from ended to idle.
        if (!m_closing) {
            m_closing = true;
            m_closeTimer->start(kCloseDelayMs);
        }
    }
}

void CallController::tick()
{
    ++m_seconds;
    emit changed();
}

QString CallController::view() const
{
    const CallState state = m_engine.callState();
    if (isOver(state))
        return QStringLiteral("ended");
    if (state == CallState::Ringing && !m_engine.isCaller())
        return QStringLiteral("incoming");
    return isVideo() ? QStringLiteral("video") : QStringLiteral("voice");
}

QString CallController::displayName() const
{
    return CallTexts::displayName(m_engine.remoteName());
}

QString CallController::initial() const
{
    return ScreenTexts::avatarInitial(displayName());
}

QString CallController::avatarUrl() const
{
    return fullFileUrl(m_fileBaseUrl, m_engine.remoteAvatarUrl());
}

QString CallController::statusText() const
{
    return CallTexts::statusLine(m_engine.callState());
}

QString CallController::durationText() const
{
    return CallTexts::duration(m_seconds);
}

bool CallController::durationShown() const
{
    return m_engine.callState() == CallState::Connected;
}

bool CallController::isVideo() const
{
    return m_engine.callType() == CallType::Video;
}

bool CallController::muted() const
{
    return m_engine.isMuted();
}

bool CallController::cameraOff() const
{
    return m_engine.isCameraOff();
}

bool CallController::speakerOn() const
{
    return m_engine.isSpeakerOn();
}

bool CallController::mirrorLocal() const
{
    return m_engine.isFrontCamera();
}

QString CallController::muteLabel() const
{
    return CallTexts::muteLabel(muted());
}

QString CallController::cameraLabel() const
{
    return CallTexts::cameraLabel(cameraOff());
}

VideoRenderer *CallController::localRenderer() const
{
    return m_engine.localRenderer();
}

VideoRenderer *CallController::remoteRenderer() const
{
    return m_engine.remoteRenderer();
}

void CallController::accept()
{
    runCallOperation(m_engine.answerCall(m_engine.remoteUserId().value_or(QString()), isVideo()), "answerCall");
}

void CallController::decline()
{
    m_engine.rejectCall();
}

void CallController::hangUp()
{
    m_engine.endCall();
}

void CallController::toggleMute()
{
    m_engine.toggleMute();
}

void CallController::toggleCamera()
{
    m_engine.toggleCamera();
}

void CallController::toggleSpeaker()
{
    runCallOperation(m_engine.toggleSpeaker(), "toggleSpeaker");
}

void CallController::switchCamera()
{
    runCallOperation(m_engine.switchCamera(), "switchCamera");
}
