#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ChatService;
class ConferenceInviteWatch;
class ConferenceScreenController;
class ConferenceService;
class TimerSource;

// What the screens use of group conferences: the engine, and the controllers of the conference
// screens, the home screen's invitation watch and the group tile's buttons.
class ConferenceHub : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("services/calls/conference_service.h")
    Q_MOC_INCLUDE("screens/conference/conference_invite_watch.h")
    Q_MOC_INCLUDE("screens/conference/conference_screen_controller.h")
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(ConferenceService *engine READ engine CONSTANT)

public:
    // chat: what the engine is initialised with (null: it already is); fileBaseUrl prefixes
    // avatar paths.
    ConferenceHub(ConferenceService &engine, ChatService *chat, TimerSource &timers, QString fileBaseUrl,
                  QObject *parent = nullptr);

    ConferenceService *engine() const { return &m_engine; }

    // The controller of a video (or voice) conference screen; it lives as long as its owner.
    Q_INVOKABLE ConferenceScreenController *createScreenController(QObject *owner, bool video);
    // The home screen's invitation watch and tile start; it lives as long as its owner.
    Q_INVOKABLE ConferenceInviteWatch *createInviteWatch(QObject *owner);
    ChatService *chat() const { return m_chat; }
    TimerSource &timers() const { return m_timers; }
    const QString &fileBaseUrl() const { return m_fileBaseUrl; }

private:
    ConferenceService &m_engine;
    ChatService *m_chat;
    TimerSource &m_timers;
    QString m_fileBaseUrl;
};
