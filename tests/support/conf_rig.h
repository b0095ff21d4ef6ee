#pragma once
// The conference engine over the scripted WebRTC layer and fake signalling on a manual clock,
// with the conference hub the screens use; QML tests script it as "confRig". The local member
// is "me" in the group "group-1" with four others, bob, carol, dave and erin (bob has an avatar
// path).

#include "fake_conf_signaling.h"
#include "fake_webrtc.h"

#include "core/manual_clock.h"
#include "screens/conference/conference_hub.h"
#include "services/calls/conference_service.h"

#include <QObject>

class ConfRig : public QObject
{
    Q_OBJECT

public:
    static inline const QString kMe = QStringLiteral("u-me");
    static inline const QString kGroup = QStringLiteral("group-1");
    static inline const QString kGroupName = QStringLiteral("Team");
    static inline const QString kFileBase = QStringLiteral("http://files.test:8888");
    // The other members' ids, in the order they join: "u-bob", "u-carol", "u-dave", "u-erin".
    static QStringList others();

    ConfRig();
    ~ConfRig() override;

    FakePlatform platform;
    ManualClock clock;
    FakeRinger ringer;
    FakeConfSignaling signaling{kMe, platform.log};
    ConferenceService engine{platform, ringer, clock};
    ConferenceHub hub{engine, nullptr, clock, kFileBase};

    // An invitation to the group from a member; an empty group name sends none.
    Q_INVOKABLE void invite(const QString &from, const QString &groupName, bool video);
    // The local member starts or joins the group's conference (capture included).
    Q_INVOKABLE void start(bool video);
    Q_INVOKABLE void join(bool video);
    // A member accepts, the offer is answered, ICE connects and its stream arrives.
    Q_INVOKABLE void addParticipant(const QString &id);
    // The first count members of others() join.
    Q_INVOKABLE void addParticipants(int count);
    // A member leaves.
    Q_INVOKABLE void removeParticipant(const QString &id);
    // The only participant's connection fails: connectionLost (with one participant present).
    Q_INVOKABLE void loseConnection();
    Q_INVOKABLE void advance(int ms) { clock.advance(ms); }
    Q_INVOKABLE QString state() const { return nameOf(engine.conferenceState()); }
    // Any conference is left and the engine is idle again.
    Q_INVOKABLE void reset();

    // The participant's scripted connection, or null.
    FakePeerConnection *connectionOf(const QString &id) const;
};
