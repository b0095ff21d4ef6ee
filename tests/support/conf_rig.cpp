/*
 * Puts a conference engine through its states with scripted signaling messages and fake peer
 * connections in place of a network. The constructor fills in the group and its contacts before
 * the engine is initialized; tests then start, join or get invited, and add or remove the others.
 * Steps that depend on the engine's asynchronous work wait for its visible result before going on.
 */
#include "conf_rig.h"

#include "await_task.h"

#include <QTest>

QStringList ConfRig::others()
{
    return {QStringLiteral("u-bob"), QStringLiteral("u-carol"), QStringLiteral("u-dave"), QStringLiteral("u-erin")};
}

ConfRig::ConfRig()
{
    ChatGroup group;
    group.id = kGroup;
    group.name = kGroupName;
    group.members = QStringList{kMe} + others();
    signaling.groups.insert(kGroup, group);
    for (const QString &id : others()) {
        const QString name = id.mid(2);
        // "u-bob" loses its two-character prefix and becomes "Bob".
        ChatUser user{.id = id, .username = name.left(1).toUpper() + name.mid(1)};
        if (id == QLatin1String("u-bob"))
            user.avatarUrl = QStringLiteral("/uploads/bob.png");
        signaling.contacts.insert(id, user);
    }
    awaitTask(engine.initialize(signaling));
}

ConfRig::~ConfRig()
{
    engine.dispose();
}

void ConfRig::invite(const QString &from, const QString &groupName, bool video)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    if (!groupName.isEmpty())
        payload["group_name"] = groupName.toStdString();
    payload["mode"] = video ? "video" : "audio";
    signaling.deliver("conf-invite", from, kGroup, payload);
}

void ConfRig::start(bool video)
{
    awaitTask(engine.startConference(kGroup, kGroupName, video ? ConferenceMode::Video : ConferenceMode::Audio));
}

void ConfRig::join(bool video)
{
    awaitTask(engine.joinConference(kGroup, kGroupName, video ? ConferenceMode::Video : ConferenceMode::Audio));
}

// Null while the engine has no such participant or no connection for it. The cast relies on each
// connection being a FakePeerConnection.
FakePeerConnection *ConfRig::connectionOf(const QString &id) const
{
    ConferenceParticipant *p = engine.participant(id);
    return p ? static_cast<FakePeerConnection *>(p->peerConnection.get()) : nullptr;
}

void ConfRig::addParticipant(const QString &id)
{
    signaling.deliver("conf-accept", id, kGroup);
    // The answer may only follow once the engine has set its local description. On a timeout
    // QTRY_VERIFY returns from this method alone, so the caller carries on.
    QTRY_VERIFY(connectionOf(id) && connectionOf(id)->localDescription);
    signaling.deliver("conf-answer", id, kGroup,
                      SessionDescription{QStringLiteral("answer-of-") + id, QStringLiteral("answer")}.toJson());
    FakePeerConnection *pc = connectionOf(id);
    QTRY_VERIFY(pc->remoteDescription);
    pc->reportIceState(IceConnectionState::Connected);
    pc->reportRemoteStream({TrackKind::Audio, TrackKind::Video});
}

void ConfRig::addParticipants(int count)
{
    const QStringList ids = others();
    for (int i = 0; i < count && i < ids.size(); ++i)
        addParticipant(ids.at(i));
}

void ConfRig::removeParticipant(const QString &id)
{
    signaling.deliver("conf-leave", id, kGroup);
    QTRY_VERIFY(!engine.participant(id));
}

void ConfRig::loseConnection()
{
    const QStringList ids = engine.participantIds();
    // Acts only when exactly one other participant is left; otherwise the call changes nothing.
    if (ids.size() != 1)
        return;
    connectionOf(ids.first())->reportIceState(IceConnectionState::Failed);
    QTRY_VERIFY(engine.connectionLost());
}

void ConfRig::reset()
{
    const ConferenceState state = engine.conferenceState();
    if (state != ConferenceState::Idle && state != ConferenceState::Ended)
        engine.leaveConference();
    // An unanswered invite is separate from the conference state, so it is declined on its own,
    // even when there was nothing to leave.
    if (engine.pendingInviteGroupId())
        engine.declineInvite();
    clock.advance(1000);
}
