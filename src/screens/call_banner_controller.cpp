#include "screens/call_banner_controller.h"

#include "core/clock.h"
#include "screens/call_texts.h"
#include "screens/conference/conference_entry_texts.h"
#include "services/calls/conference_service.h"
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

void CallBannerController::setConferenceScreenVisible(bool visible)
{
    if (visible == m_conferenceScreenVisible)
        return;
    m_conferenceScreenVisible = visible;
    evaluate();
}

ConferenceService *CallBannerController::conferences() const
{
    return m_conferences.data();
}

void CallBannerController::setConferences(ConferenceService *conferences)
{
    if (conferences == m_conferences)
        return;
    if (m_conferences)
        disconnect(m_conferences, nullptr, this, nullptr);
    m_conferences = conferences;
    if (m_conferences)
        connect(m_conferences, &ConferenceService::changed, this, &CallBannerController::evaluate);
    evaluate();
}

CallBannerController::Kind CallBannerController::wanted() const
{
    const CallState state = m_engine.callState();
    const bool inCall = state == CallState::Ringing || state == CallState::Connecting || state == CallState::Connected;
    if (inCall)
        return m_callScreenVisible ? Kind::None : Kind::Call;
    if (!m_conferences || m_callScreenVisible || m_conferenceScreenVisible)
        return Kind::None;
    const ConferenceState conference = m_conferences->conferenceState();
    const bool running = conference == ConferenceState::Inviting || conference == ConferenceState::Joining
        || conference == ConferenceState::Active;
    return running ? Kind::Conference : Kind::None;
}

void CallBannerController::evaluate()
{
    const Kind kind = wanted();
    if (kind != m_kind) {
        const bool wasShown = shown();
        m_kind = kind;
        m_seconds = 0;
        if (shown())
            m_ticker->start(kTickMs, Timer::Mode::Periodic);
        else
            m_ticker->stop();
        if (shown() != wasShown)
            emit shownChanged();
    }
    emit changed();
}

QString CallBannerController::title() const
{
    if (isConference())
        return ConferenceEntryTexts::nameOr(m_conferences->groupName(), m_conferences->mode());
    return CallTexts::bannerTitle(m_engine.remoteName());
}

QString CallBannerController::stateLabel() const
{
    if (isConference())
        return ConferenceEntryTexts::bannerLabel(m_seconds);
    return CallTexts::bannerLabel(m_engine.callState(), m_seconds);
}

bool CallBannerController::isVideo() const
{
    if (isConference())
        return m_conferences->mode() == ConferenceMode::Video;
    return m_engine.callType() == CallType::Video;
}
