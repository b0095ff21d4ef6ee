/*
 * Watches the conference engine for a pending invitation and turns it into dialog state and screen
 * requests. start() runs startTask(), which initialises the engine and then connects its changed
 * signal to checkConference(), the place where the dialog is raised. The dialog's title, icon and
 * body are not stored here but read from the engine on demand, so inviteChanged has to be emitted
 * whenever the invitation may differ. Joining and starting both end in openScreen().
 */
#include "screens/conference/conference_invite_watch.h"

#include "screens/call_hub.h"
#include "screens/conference/conference_entry_texts.h"
#include "services/calls/conference_service.h"

#include <QPointer>

ConferenceInviteWatch::ConferenceInviteWatch(ConferenceService &engine, ChatService *chat, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_chat(chat)
{
}

void ConferenceInviteWatch::setConferenceScreenShown(bool shown)
{
    // Ending here on an equal value keeps a two-way binding from signalling back and forth.
    if (shown == m_screenShown)
        return;
    m_screenShown = shown;
    emit conferenceScreenShownChanged();
}

bool ConferenceInviteWatch::inviteVideo() const
{
    return m_engine.pendingInviteMode() == ConferenceMode::Video;
}

QString ConferenceInviteWatch::inviteTitle() const
{
    return ConferenceEntryTexts::inviteTitle(m_engine.pendingInviteMode());
}

QString ConferenceInviteWatch::inviteIcon() const
{
    return ConferenceEntryTexts::modeIcon(m_engine.pendingInviteMode());
}

QString ConferenceInviteWatch::inviteBody() const
{
    return ConferenceEntryTexts::inviteBody(m_engine.pendingInviterName().value_or(QString()),
                                            m_engine.pendingInviteGroupName().value_or(QString()),
                                            m_engine.pendingInviteMode());
}

void ConferenceInviteWatch::start()
{
    runCallOperation(startTask(), "Conference initialize");
}

QCoro::Task<> ConferenceInviteWatch::startTask()
{
    if (m_started)
        co_return;
    // Set before the first suspension, so a second start() during the initialisation returns at
    // once and the signal is connected a single time.
    m_started = true;
    // The watch may be destroyed while the coroutine is suspended; the pointer is then null and no
    // member may be touched.
    QPointer<ConferenceInviteWatch> self(this);
    if (m_chat)
        co_await m_engine.initialize(*m_chat);
    if (!self)
        co_return;
    connect(&m_engine, &ConferenceService::changed, this, &ConferenceInviteWatch::checkConference);
    m_watching = true;
    emit watchingChanged();
    // An invitation that arrived before the connection was made gave no signal here, so the state
    // is checked once by hand.
    checkConference();
}

void ConferenceInviteWatch::checkConference()
{
    const bool pending = m_engine.pendingInviteGroupId().has_value();
    // An invitation that went (a conference left or cleaned up meanwhile) takes its dialog along.
    if (!pending) {
        setInviteShown(false);
        return;
    }
    if (!m_screenShown)
        setInviteShown(true);
    // Emitted even when the shown flag stays the same, since another invitation may have replaced
    // the one whose texts are on display.
    emit inviteChanged();
}

void ConferenceInviteWatch::setInviteShown(bool shown)
{
    if (shown == m_inviteShown)
        return;
    m_inviteShown = shown;
    emit inviteChanged();
}

void ConferenceInviteWatch::openScreen(bool video)
{
    setConferenceScreenShown(true);
    emit openConferenceScreen(video);
}

void ConferenceInviteWatch::startConference(const QString &groupId, const QString &groupName, bool video)
{
    runCallOperation(m_engine.startConference(groupId, groupName, video ? ConferenceMode::Video : ConferenceMode::Audio),
                     "startConference");
    openScreen(video);
}

void ConferenceInviteWatch::decline()
{
    m_engine.declineInvite();
    setInviteShown(false);
}

void ConferenceInviteWatch::join()
{
    setInviteShown(false);
    const std::optional<QString> groupId = m_engine.pendingInviteGroupId();
    if (!groupId)
        return;
    // Read before the join starts, so the join, the fallback name and the screen request all use
    // the same mode.
    const ConferenceMode mode = m_engine.pendingInviteMode();
    runCallOperation(
        m_engine.joinConference(*groupId, ConferenceEntryTexts::nameOr(m_engine.pendingInviteGroupName(), mode), mode),
        "joinConference");
    openScreen(mode == ConferenceMode::Video);
}
