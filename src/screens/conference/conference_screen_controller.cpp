/*
 * Drives one conference screen from the engine's state and two timers. Each changed signal of the
 * engine refreshes the member rows, starts or stops the one-second ticker and is passed on as this
 * object's own changed signal, on which the view reads the properties again. Apart from the
 * seconds counted and the closing flag, the state shown is read from the engine at that moment.
 * Once the conference has ended, the close timer asks the view to close.
 */
#include "screens/conference/conference_screen_controller.h"

#include "core/clock.h"
#include "screens/call_hub.h"
#include "screens/call_texts.h"
#include "screens/conference/conference_member_model.h"
#include "screens/conference/conference_rules.h"
#include "services/calls/conference_service.h"

ConferenceScreenController::ConferenceScreenController(ConferenceService &engine, TimerSource &timers,
                                                       QString fileBaseUrl, bool video, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_fileBaseUrl(std::move(fileBaseUrl))
    , m_video(video)
    , m_members(new ConferenceMemberModel(this))
    , m_ticker(timers.create())
    , m_closeTimer(timers.create())
{
    m_ticker->setCallback([this] { tick(); });
    m_closeTimer->setCallback([this] { emit closeRequested(); });
    // The signal connected below reports later changes only, so the rows are filled once here.
    m_members->update(m_engine, m_fileBaseUrl);
    connect(&m_engine, &ConferenceService::changed, this, &ConferenceScreenController::onStateChanged);
    // A conference that is already active when the screen is made starts counting now, without
    // waiting for a further change.
    if (m_engine.conferenceState() == ConferenceState::Active)
        m_ticker->start(kTickMs, Timer::Mode::Periodic);
}

// Defined here because the header only declares Timer, and unique_ptr needs the complete type to
// delete it.
ConferenceScreenController::~ConferenceScreenController() = default;

void ConferenceScreenController::onStateChanged()
{
    m_members->update(m_engine, m_fileBaseUrl);
    const ConferenceState state = m_engine.conferenceState();
    // Changes also come while the conference runs; restarting an active ticker on each of them
    // would cut the current second short.
    if (state == ConferenceState::Active && !m_ticker->isActive()) {
        m_ticker->start(kTickMs, Timer::Mode::Periodic);
    } else if (ended()) {
        // Stopping leaves m_seconds alone, so the ended view keeps the last duration.
        m_ticker->stop();
        // Once: the engine goes on from ended to idle.
        if (!m_closing) {
            m_closing = true;
            m_closeTimer->start(kCloseDelayMs);
        }
    }
    emit changed();
}

void ConferenceScreenController::tick()
{
    ++m_seconds;
    emit changed();
}

bool ConferenceScreenController::ended() const
{
    const ConferenceState state = m_engine.conferenceState();
    return state == ConferenceState::Ended || state == ConferenceState::Idle;
}

QString ConferenceScreenController::title() const
{
    return ConferenceRules::title(m_engine.groupName().value_or(QString()), m_video);
}

int ConferenceScreenController::memberCount() const
{
    // The engine's list leaves out the local member, hence the one added.
    return int(m_engine.participantIds().size()) + 1;
}

QString ConferenceScreenController::gridKind() const
{
    return ConferenceRules::grid(memberCount(), m_video).kind;
}

int ConferenceScreenController::gridColumns() const
{
    return ConferenceRules::grid(memberCount(), m_video).columns;
}

double ConferenceScreenController::tileAspect() const
{
    return ConferenceRules::grid(memberCount(), m_video).aspect;
}

QString ConferenceScreenController::durationText() const
{
    // The formats part at an hour: 3725 seconds read "62:05" on the video screen and "01:02:05" on
    // the voice screen.
    return m_video ? ConferenceRules::videoDuration(m_seconds) : ConferenceRules::voiceDuration(m_seconds);
}

bool ConferenceScreenController::muted() const
{
    return m_engine.isMuted();
}

bool ConferenceScreenController::cameraOff() const
{
    return m_engine.isCameraOff();
}

QString ConferenceScreenController::muteLabel() const
{
    return CallTexts::muteLabel(muted());
}

QString ConferenceScreenController::cameraLabel() const
{
    return CallTexts::cameraLabel(cameraOff());
}

bool ConferenceScreenController::connectionLost() const
{
    return m_engine.connectionLost();
}

void ConferenceScreenController::toggleMute()
{
    m_engine.toggleMute();
}

void ConferenceScreenController::toggleCamera()
{
    m_engine.toggleCamera();
}

void ConferenceScreenController::switchCamera()
{
    runCallOperation(m_engine.switchCamera(), "switchCamera");
}

void ConferenceScreenController::leave()
{
    // Does not close the screen itself: that follows from onStateChanged() once the engine reports
    // ended or idle.
    m_engine.leaveConference();
}

void ConferenceScreenController::rejoin()
{
    runCallOperation(m_engine.rejoinConference(), "rejoinConference");
}
