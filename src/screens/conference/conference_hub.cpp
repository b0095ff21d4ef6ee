/*
 * Creates the conference controllers, handing each the same engine so that they all follow one
 * conference state. The hub stores references to the engine and timers without owning them, so
 * both must outlive it.
 */
#include "screens/conference/conference_hub.h"

#include "screens/conference/conference_invite_watch.h"
#include "screens/conference/conference_screen_controller.h"
#include "services/calls/conference_service.h"

ConferenceHub::ConferenceHub(ConferenceService &engine, ChatService *chat, TimerSource &timers, QString fileBaseUrl,
                             QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_chat(chat)
    , m_timers(timers)
    , m_fileBaseUrl(std::move(fileBaseUrl))
{
}

ConferenceInviteWatch *ConferenceHub::createInviteWatch(QObject *owner)
{
    // With no owner given, the hub becomes the parent and deletes the watch with itself.
    return new ConferenceInviteWatch(m_engine, m_chat, owner ? owner : this);
}

ConferenceScreenController *ConferenceHub::createScreenController(QObject *owner, bool video)
{
    return new ConferenceScreenController(m_engine, m_timers, m_fileBaseUrl, video, owner ? owner : this);
}
