#pragma once

#include "services/calls/conference_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ChatService;
class ConferenceService;

// The home screen's conference entry points. After the call engine it initialises the
// conference engine and then, on every change of the engine, brings up the invitation dialog
// for a pending invitation unless a conference screen the home screen opened is still up
// (conferenceScreenShown). It answers the dialog (decline, join) and starts conferences from a
// group tile; joining and starting ask for the conference screen of the mode.
class ConferenceInviteWatch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conference hub")
    Q_PROPERTY(bool conferenceScreenShown READ conferenceScreenShown WRITE setConferenceScreenShown NOTIFY
                   conferenceScreenShownChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)
    Q_PROPERTY(bool inviteShown READ inviteShown NOTIFY inviteChanged)
    Q_PROPERTY(bool inviteVideo READ inviteVideo NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteTitle READ inviteTitle NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteIcon READ inviteIcon NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteBody READ inviteBody NOTIFY inviteChanged)

public:
    ConferenceInviteWatch(ConferenceService &engine, ChatService *chat, QObject *parent = nullptr);

    bool conferenceScreenShown() const { return m_screenShown; }
    void setConferenceScreenShown(bool shown);
    bool watching() const { return m_watching; }
    bool inviteShown() const { return m_inviteShown; }
    bool inviteVideo() const;
    QString inviteTitle() const;
    QString inviteIcon() const;
    QString inviteBody() const;

    // Once the call engine is initialised: initialises the conference engine, then watches it.
    Q_INVOKABLE void start();
    QCoro::Task<> startTask();

    // A group tile's buttons: starts the conference without waiting for it, then asks for its
    // screen.
    Q_INVOKABLE void startConference(const QString &groupId, const QString &groupName, bool video);
    // The dialog's "拒绝": the invitation is declined and the dialog closes.
    Q_INVOKABLE void decline();
    // The dialog's "加入": the dialog closes, the conference of the invitation is joined (under the
    // fallback name when it has no group name) and its screen asked for.
    Q_INVOKABLE void join();

signals:
    // Push the conference screen of the mode; conferenceScreenShown is already set and is
    // cleared by the screen when it closes.
    void openConferenceScreen(bool video);
    void conferenceScreenShownChanged();
    void watchingChanged();
    void inviteChanged();

private:
    void checkConference();
    void setInviteShown(bool shown);
    void openScreen(bool video);

    ConferenceService &m_engine;
    ChatService *m_chat;
    bool m_screenShown = false;
    bool m_watching = false;
    bool m_started = false;
    bool m_inviteShown = false;
};
