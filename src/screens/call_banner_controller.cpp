#include "screens/call_banner_controller.h"

#include "core/clock.h"
#include "screens/call_texts.h"
#include "services/calls/webrtc_service.h"

CallBannerController::CallBannerController(WebRTCService &engine, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_ticker(timers.create())
{
    m_ticker->setCallback([this] {
        ++m_seconds;
        emit changed();
    });
    connect(&m_engine, &WebRTCService::changed, this, &CallBannerController::evaluate);
    evaluate();
}

CallBannerController::~CallBannerController() = default;

void CallBannerController::setCallScreenVisible(bool visible)
{
    if (visible == m_callScreenVisible)
        return;
    m_callScreenVisible = visible;
    evaluate();
}

void CallBannerController::evaluate()
{
    const CallState state = m_engine.callState();
    const bool inCall = state == CallState::Ringing || state == CallState::Connecting || state == CallState::Connected;
    const bool show = inCall && !m_callScreenVisible;
    if (show != m_visible) {
        m_visible = show;
        m_seconds = 0;
        if (show)
            m_ticker->start(kTickMs, Timer::Mode::Periodic);
        else
            m_ticker->stop();
        emit shownChanged();
    }
    emit changed();
}

QString CallBannerController::title() const
{
    return CallTexts::bannerTitle(m_engine.remoteName());
}

QString CallBannerController::stateLabel() const
{
    return CallTexts::bannerLabel(m_engine.callState(), m_seconds);
}

bool CallBannerController::isVideo() const
{
    return m_engine.callType() == CallType::Video;
}
