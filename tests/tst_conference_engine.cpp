// The conference engine against the scripted WebRTC layer: members with their own fake layer,
// signalling and ring tone, on one manual clock, joined by a fake relay (or fed frames one by
// one).
#include "fake_conf_signaling.h"
#include "fake_webrtc.h"

#include "await_task.h"
#include "core/logging.h"
#include "core/manual_clock.h"
#include "platform/preferences.h"
#include "services/calls/conference_service.h"

#include <QSignalSpy>
#include <QtTest>

#include <deque>

using Json = nlohmann::ordered_json;

namespace {

// Both groups hold alice, bob and carol; mallory is in kOtherGroup alone. A frame from her that
// names kGroup therefore comes from a known id that is not a member of that group.
const QString kGroup = QStringLiteral("group-1");
const QString kOtherGroup = QStringLiteral("group-2");
// In ordinal order: alice < bob < carol.
const QString kA = QStringLiteral("alice-001-user");
// The order of the ids decides a glare: the lower id gives its offer up and the greater keeps it.
// Changing a name so that the order changes would turn round the expected results of the glare
// tests.
const QString kB = QStringLiteral("bob-0002-user");
const QString kC = QStringLiteral("carol-03-user");
const QString kMallory = QStringLiteral("mallory-9-user");

// The payload is built by SessionDescription itself, so the tests carry no key names of their own.
// The sdp is a plain marker text that the tests later look for in the platform log.
Json description(const char *type, const QString &sdp)
{
    return SessionDescription{sdp, QString::fromLatin1(type)}.toJson();
}

// The mid and the line index are the same for every candidate, so the tests tell candidates apart
// by their text alone.
Json candidate(const QString &text)
{
    IceCandidate c;
    c.candidate = text;
    c.sdpMid = QStringLiteral("0");
    c.sdpMLineIndex = 0;
    return c.toJson();
}

ChatGroup makeGroup(const QString &id, QStringList members)
{
    ChatGroup g;
    g.id = id;
    g.name = id;
    g.members = std::move(members);
    return g;
}

// One member: its layer, ring, signalling and engine.
struct Member
{
    // The order of these fields matters. C++ initialises them as declared: signaling takes a
    // reference to platform.log, and engine takes platform and ringer. Destruction runs the other
    // way, so the engine goes before the fakes it refers to.
    FakePlatform platform;
    FakeRinger ringer;
    // Writes into platform.log, so sent frames and peer connection calls stand in one list in the
    // order they happened. Tests that check for silence can then look at a single log.
    FakeConfSignaling signaling;
    ConferenceService engine;
    const QString id;

    Member(const QString &userId, ManualClock &clock)
        : signaling(userId, platform.log)
        , engine(platform, ringer, clock)
        , id(userId)
    {
        // Membership is what decides whether a frame is accepted. A test that uses another group
        // id, such as group-x, gets an unknown group, because just these two are entered here.
        signaling.groups.insert(kGroup, makeGroup(kGroup, {kA, kB, kC}));
        signaling.groups.insert(kOtherGroup, makeGroup(kOtherGroup, {kA, kB, kC, kMallory}));
        awaitTask(engine.initialize(signaling));
    }

    // Reads the shared log, so after a log.clear() it gives the frames sent since then and not the
    // whole history.
    QStringList sent() const { return platform.entries(QStringLiteral("send ")); }
    // Gives null while the peer is no participant or has no connection yet, which is why callers
    // wait on it before using the result. Look the connection up again after a reconnection or a
    // rolled-back offer: the engine replaces it, and an older pointer would refer to the closed
    // one. The cast holds because this engine gets its connections from FakePlatform.
    FakePeerConnection *pc(const QString &peer) const
    {
        ConferenceParticipant *p = engine.participant(peer);
        return p ? static_cast<FakePeerConnection *>(p->peerConnection.get()) : nullptr;
    }
    // Payload comes before group here, so that kGroup can be left out. FakeConfSignaling::deliver
    // takes them the other way round, and some tests call that one directly.
    void deliver(const char *type, const QString &from, const Json &payload = Json(), const QString &group = kGroup)
    {
        signaling.deliver(type, from, group, payload);
    }
    // Active in kGroup with a participant (and an answered offer) for each peer.
    void activeWith(const QStringList &peers)
    {
        awaitTask(engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        for (const QString &peer : peers) {
            // An acceptance makes the engine offer to the peer. The answer is held back until the
            // offer stands as local description, since an answer has no meaning before that.
            deliver("conf-accept", peer);
            QTRY_VERIFY(pc(peer) && pc(peer)->localDescription);
            deliver("conf-answer", peer, description("answer", QStringLiteral("answer-of-") + peer));
        }
        // Drops the joining and the first offers from the log, so that a test counts what follows.
        // The lists of connections and captures are not cleared: with two peers,
        // platform.connections already holds two entries when the test goes on.
        platform.log.clear();
    }
};

// Members on one clock and one relay.
struct Mesh
{
    // Clock, logs and relay are declared before the members and so outlive them; each engine keeps
    // using the clock passed to it for its timers.
    ManualClock clock;
    LogCapture logs;
    FakeConfRelay relay;
    // A deque, because add() hands out references that the tests keep while further members are
    // added. emplace_back on a deque leaves references to existing elements valid, whereas a
    // vector could move its elements and would need Member to be movable.
    std::deque<Member> members;

    Member &add(const QString &id)
    {
        Member &m = members.emplace_back(id, clock);
        relay.join(m.signaling);
        return m;
    }
};

// A member alone, fed frames by the test.
struct Solo
{
    // The clock has to come before me, which is built from it. The member is alice, the lowest id,
    // so in a glare with bob or carol it is this side that gives way.
    ManualClock clock;
    LogCapture logs;
    Member me{kA, clock};
};

} // namespace

// The tests create their fixture inside the function, so no state passes from one test or data row
// to the next. Time moves only through ManualClock::advance, while the QTRY macros run the event
// loop until pending coroutine steps are done. Most checks compare lines of the fake platform's
// log or of the captured log output.
class TstConferenceEngine : public QObject
{
    Q_OBJECT

private slots:
    // A starts, B joins, C joins: every newcomer gets one offer from each present member and
    // only answers; three connections, two participants each; B's leave drops it everywhere.
    void threeMembersMakeAMesh()
    {
        Mesh mesh;
        Member &a = mesh.add(kA);
        Member &b = mesh.add(kB);
        Member &c = mesh.add(kC);
        // Bob has alice among his contacts and carol does not, which gives both ways of naming an
        // inviter: bob sees "Alice", carol sees the first eight characters of the id, "alice-00".
        b.signaling.contacts.insert(kA, ChatUser{.id = kA, .username = QStringLiteral("Alice")});

        awaitTask(a.engine.startConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        QCOMPARE(a.engine.conferenceState(), ConferenceState::Active);
        const Json media = a.platform.mediaRequests.first();
        // Compared as text, which works because ordered_json keeps the keys in the order they were
        // inserted.
        QCOMPARE(media.dump(), std::string(R"({"audio":true,"video":{"width":{"ideal":640},"height":{"ideal":480}}})"));
        // The relay holds frames until it is told to deliver, so the test decides who has heard
        // what at each step. Here both invitations arrive before anyone joins.
        mesh.relay.deliverAll();
        for (Member *m : {&b, &c}) {
            QCOMPARE(m->engine.pendingInviteGroupId(), kGroup);
            QCOMPARE(m->engine.pendingInviteGroupName(), QStringLiteral("Team"));
            QCOMPARE(m->engine.pendingInviteMode(), ConferenceMode::Video);
            QVERIFY(m->ringer.playing);
        }
        QCOMPARE(b.engine.pendingInviterName(), QStringLiteral("Alice"));
        QCOMPARE(c.engine.pendingInviterName(), kA.left(8));

        // Joining also settles the invitation: the ring stops and the pending fields are cleared,
        // so the same invitation cannot be answered twice.
        awaitTask(b.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        QVERIFY(!b.ringer.playing);
        QVERIFY(!b.engine.pendingInviteGroupId());
        // Bob's acceptance has to be dealt with before carol joins. He is then a present member
        // who offers to her; if both acceptances were under way together, they would offer to each
        // other, which is the glare case of the next test.
        mesh.relay.deliverAll();
        awaitTask(c.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        mesh.relay.deliverAll();

        for (Member *m : {&a, &b, &c}) {
            QCOMPARE(m->engine.participantIds().size(), 2);
            // Each of the three pairs has a connection object at both ends, so the mesh has six in
            // all and two per member. More than two here would mean that a pair had been
            // negotiated twice.
            QCOMPARE(m->platform.connections.size(), 2);
            for (const QString &peer : m->engine.participantIds())
                QCOMPARE(m->pc(peer)->signalingState(), SignalingState::Stable);
        }
        QCOMPARE(a.engine.participantIds(), QStringList({kB, kC}));
        const QString offerConstraints = QStringLiteral(R"({"offerToReceiveAudio":true,"offerToReceiveVideo":true})");
        QVERIFY(a.platform.log.contains(QStringLiteral("pc1 createOffer ") + offerConstraints));
        // The counts follow the order of joining: alice offers twice and answers nobody, bob
        // offers once and answers once, carol offers to nobody and answers twice. That makes three
        // offers and three answers for three pairs.
        QCOMPARE(a.sent().filter(QStringLiteral("conf-offer")).size(), 2);
        QCOMPARE(a.sent().filter(QStringLiteral("conf-answer")).size(), 0);
        // The number 2 fits bob's second connection: his first one carried the answer to alice.
        QCOMPARE(b.sent().filter(QStringLiteral("conf-offer")), QStringList({QStringLiteral("send conf-offer to=%1 offer:offer-sdp-2").arg(kC)}));
        QCOMPARE(b.sent().filter(QStringLiteral("conf-answer")).size(), 1);
        QCOMPARE(c.sent().filter(QStringLiteral("conf-offer")).size(), 0);
        QCOMPARE(c.sent().filter(QStringLiteral("conf-answer")).size(), 2);
        // The local tracks go on every connection.
        QCOMPARE(c.pc(kA)->sentTracks.size(), 2);
        QCOMPARE(c.pc(kB)->sentTracks.size(), 2);
        // The very same track object goes to the connection, not a copy made for each peer, so
        // muting the local stream acts on all peers at once.
        QCOMPARE(c.pc(kB)->sentTracks.first(), c.engine.localStream()->getAudioTracks().first());

        // Candidates travel to the member of the pair; the remote stream shows in its tile.
        a.pc(kB)->reportCandidate(QStringLiteral("cand-ab"));
        QCOMPARE(a.sent().last(), QStringLiteral("send conf-ice to=%1 cand-ab").arg(kB));
        mesh.relay.deliverAll();
        // Bob logs pc1 because his connection to alice was the first he made; connection numbers
        // count per member, not across the mesh.
        QCOMPARE(b.platform.log.last(), QStringLiteral("pc1 addIce cand-ab"));
        // The fake reports one stream with both tracks, and the two log lines below show that the
        // track and the stream callbacks both ran. Participant and renderer must end up with this
        // same stream object.
        const MediaStreamPtr stream = b.pc(kA)->reportRemoteStream({TrackKind::Audio, TrackKind::Video});
        QCOMPARE(b.engine.participant(kA)->remoteStream, stream);
        QCOMPARE(b.engine.participant(kA)->renderer()->srcObject(), stream);
        QVERIFY(mesh.logs.contains(QStringLiteral("[Conference] onTrack from %1, streams: 1").arg(kA)));
        QVERIFY(mesh.logs.contains(QStringLiteral("[Conference] onAddStream from %1").arg(kA)));

        b.engine.leaveConference();
        QCOMPARE(b.engine.conferenceState(), ConferenceState::Ended);
        // Connections are closed and capture is stopped within leaveConference itself, before the
        // leave has reached anyone else.
        QVERIFY(b.platform.connections.at(0)->closed && b.platform.connections.at(1)->closed);
        QVERIFY(b.platform.log.contains(QStringLiteral("stop mic-1")));
        mesh.relay.deliverAll();
        QCOMPARE(a.engine.participantIds(), QStringList({kC}));
        QCOMPARE(c.engine.participantIds(), QStringList({kA}));
        QVERIFY(a.platform.connections.at(0)->closed);
        // Ended lasts exactly one second: 999 ms leave the state as it is and the next millisecond
        // brings Idle. Alice still has carol and stays Active throughout.
        mesh.clock.advance(999);
        QCOMPARE(b.engine.conferenceState(), ConferenceState::Ended);
        mesh.clock.advance(1);
        QCOMPARE(b.engine.conferenceState(), ConferenceState::Idle);
        QCOMPARE(a.engine.conferenceState(), ConferenceState::Active);
    }

    // B and C accept at once and offer to each other: C (the greater id) keeps its offer; B
    // closes its connection, answers on a new one and logs the rolling-back line.
    void simultaneousAcceptsResolveGlare()
    {
        Mesh mesh;
        Member &a = mesh.add(kA);
        Member &b = mesh.add(kB);
        Member &c = mesh.add(kC);
        awaitTask(a.engine.startConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        mesh.relay.deliverAll();
        // Both join before the relay delivers anything, so the two acceptances cross. Each of them
        // sees the other as a newcomer and makes an offer, which is what leads to the glare.
        awaitTask(b.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        awaitTask(c.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        mesh.relay.deliverAll();

        // Counted over the shared log capture: carol writes the line that names bob, and bob
        // writes the one that names carol. Two Glare lines in total mean that the pairs with alice
        // had no conflict.
        QCOMPARE(mesh.logs.count(QStringLiteral("[Conference] Glare: ignoring offer from %1 (we have priority)").arg(kB)), 1);
        QCOMPARE(mesh.logs.count(QStringLiteral("[Conference] Glare: rolling back our offer, accepting from %1").arg(kC)), 1);
        QCOMPARE(mesh.logs.linesStartingWith(QStringLiteral("[Conference] Glare")).size(), 2);
        // B: its own offer's connection closed, C's offer answered on a fresh one.
        QCOMPARE(b.platform.connections.size(), 3);
        // The closed connection stays in the fake's list, so indexes remain stable: 0 is the offer
        // bob gave up, 2 is the one on which he answers carol. The remaining one belongs to alice.
        QCOMPARE(b.platform.entries(QStringLiteral("pc")).filter(QStringLiteral(" close")), QStringList({QStringLiteral("pc1 close")}));
        // The offer given up was already set as local description. A connection in that state
        // expects an answer, so bob takes carol's offer on a new connection instead.
        QCOMPARE(b.platform.connections.at(0)->localDescription->type, QStringLiteral("offer"));
        QCOMPARE(b.pc(kC), b.platform.connections.at(2).get());
        QCOMPARE(b.pc(kC)->remoteDescription->sdp, QStringLiteral("offer-sdp-1"));
        QCOMPARE(b.sent().filter(QStringLiteral("send conf-answer to=") + kC).size(), 1);
        // C: its offer answered by B, on its only connection to B.
        QCOMPARE(c.platform.connections.size(), 2);
        // Carol's connection is completed by the answer from bob's third connection, hence the 3.
        // She sends him no answer, because his offer was ignored.
        QCOMPARE(c.pc(kB)->remoteDescription->sdp, QStringLiteral("answer-sdp-3"));
        QCOMPARE(c.pc(kB)->signalingState(), SignalingState::Stable);
        QCOMPARE(c.sent().filter(QStringLiteral("send conf-answer to=") + kB).size(), 0);
        for (Member *m : {&a, &b, &c})
            QCOMPARE(m->engine.participantIds().size(), 2);
    }

    // An offer from the member while ours is still being made (created, not yet set) is a
    // glare too: without that, the offer was applied beside ours, failed, and the pair stayed
    // without a connection until ICE gave up.
    void offerWhileOursIsBeingMade_data()
    {
        QTest::addColumn<QString>("me");
        QTest::newRow("lower id gives way") << kA;
        QTest::newRow("greater id keeps its offer") << kC;
    }
    void offerWhileOursIsBeingMade()
    {
        QFETCH(QString, me);
        ManualClock clock;
        LogCapture logs;
        // A bare Member rather than Solo, because the id changes with the row: alice is lower than
        // bob and gives way, carol is greater and keeps her offer.
        Member m(me, clock);
        awaitTask(m.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        // Has to be set before the acceptance arrives, since it takes effect on connections made
        // from then on. createOffer then stops at the gate, with a participant present but no
        // local description.
        m.platform.holdOnNew.insert(QStringLiteral("createOffer"));
        m.deliver("conf-accept", kB);
        QTRY_VERIFY(m.pc(kB) && m.platform.gate.closed);
        m.deliver("conf-offer", kB, description("offer", QStringLiteral("their-offer")));
        // Waiting for the Glare line while the gate is still shut proves that the decision was
        // made during the creation of our offer. It also shows that the held creation does not
        // keep the next frame from being handled.
        QTRY_VERIFY(!logs.linesStartingWith(QStringLiteral("[Conference] Glare")).isEmpty());
        m.platform.gate.open();
        // Our offer's creation goes on (its result is dropped when we gave way).
        QTRY_VERIFY(!m.platform.entries(QStringLiteral("pc1 createOffer")).isEmpty());

        const bool givesWay = me < kB;
        // One frame must go out, of the kind the row calls for. With alice that is one conf-answer
        // and no conf-offer, with carol the reverse; both kinds together would mean that each
        // offer had been followed up.
        QTRY_COMPARE(m.sent().filter(QStringLiteral("send conf-") + (givesWay ? "answer" : "offer")).size(), 1);
        QCOMPARE(m.sent().filter(QStringLiteral("send conf-") + (givesWay ? "offer" : "answer")).size(), 0);
        QVERIFY(logs.linesStartingWith(QStringLiteral("[Conference] Error handling offer")).isEmpty());
        if (givesWay) {
            QCOMPARE(logs.count(QStringLiteral("[Conference] Glare: rolling back our offer, accepting from ") + kB), 1);
            QCOMPARE(m.pc(kB), m.platform.connections.at(1).get());
            QCOMPARE(m.pc(kB)->remoteDescription->sdp, QStringLiteral("their-offer"));
            QVERIFY(m.platform.connections.at(0)->closed);
        } else {
            QCOMPARE(logs.count(QStringLiteral("[Conference] Glare: ignoring offer from %1 (we have priority)").arg(kB)), 1);
            QCOMPARE(m.platform.connections.size(), 1);
            // Carol's connection ends up waiting for an answer to her own offer, with no remote
            // description: the ignored offer has left no trace on it.
            QTRY_COMPARE(m.pc(kB)->signalingState(), SignalingState::HaveLocalOffer);
            QVERIFY(!m.pc(kB)->remoteDescription);
        }
        QCOMPARE(m.engine.participantIds(), QStringList{kB});
    }

    // Candidates that come before the description they belong to wait and follow it in
    // arrival order; later ones go straight in. A failing one is logged and skipped.
    void candidatesWaitForTheirDescription_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("added") << false;
        QTest::newRow("failing") << true;
    }
    void candidatesWaitForTheirDescription()
    {
        QFETCH(bool, failing);
        Solo s;
        awaitTask(s.me.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        s.me.deliver("conf-accept", kB);
        // Our offer is in place but unanswered, so there is no remote description yet and
        // candidates cannot be applied.
        QTRY_VERIFY(s.me.pc(kB) && s.me.pc(kB)->localDescription);
        if (failing)
            s.me.pc(kB)->failing.insert(QStringLiteral("addIce"));
        s.me.deliver("conf-ice", kB, candidate(QStringLiteral("cand-1")));
        s.me.deliver("conf-ice", kB, candidate(QStringLiteral("cand-2")));
        QVERIFY(s.me.platform.entries(QStringLiteral("pc1 addIce")).isEmpty());
        QCOMPARE(s.me.engine.participant(kB)->pendingCandidates.size(), 2);

        s.me.deliver("conf-answer", kB, description("answer", QStringLiteral("their-answer")));
        if (failing) {
            // Two lines for two candidates: the failure of the first does not end the flush, and
            // the second is still tried.
            QTRY_COMPARE(s.logs.count(QStringLiteral("[Conference] Flush ICE error: addIce failed")), 2);
            return;
        }
        // Cut from the remote description onwards and compared as a whole, so a candidate added
        // too early, out of order or twice makes the comparison fail.
        const QStringList tail = s.me.platform.log.mid(s.me.platform.log.indexOf(QStringLiteral("pc1 setRemote answer:their-answer")));
        QCOMPARE(tail, QStringList({QStringLiteral("pc1 setRemote answer:their-answer"), QStringLiteral("pc1 addIce cand-1"),
                                    QStringLiteral("pc1 addIce cand-2")}));
        QVERIFY(s.me.engine.participant(kB)->pendingCandidates.isEmpty());
        s.me.deliver("conf-ice", kB, candidate(QStringLiteral("cand-3")));
        QTRY_COMPARE(s.me.platform.log.last(), QStringLiteral("pc1 addIce cand-3"));
    }

    // Frames are handled one at a time in arrival order: a candidate that comes while its
    // offer is still being applied waits for it. A frame that cannot be read is logged and
    // the next one is handled.
    void framesAreHandledOneAtATime()
    {
        Solo s;
        awaitTask(s.me.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        // Stops the offer halfway through being applied, so the two frames that follow have to
        // queue behind it.
        s.me.platform.holdOnNew.insert(QStringLiteral("setRemote"));
        s.me.deliver("conf-offer", kB, description("offer", QStringLiteral("their-offer")));
        Json broken = FakeConfSignaling::frame("conf-ice", kB, kGroup, candidate(QStringLiteral("x")));
        // A number where the sender id should be a string makes the frame unreadable. It is
        // emitted directly because deliver() takes the sender as a QString and could not produce
        // it.
        broken["from"] = 5;
        emit s.me.signaling.confSignal(broken);
        s.me.deliver("conf-ice", kB, candidate(QStringLiteral("cand-1")));
        QVERIFY(s.me.platform.entries(QStringLiteral("pc1 addIce")).isEmpty());
        // Even the error of the broken frame has not been logged yet: it is waiting its turn
        // behind the held offer and has not been looked at.
        QVERIFY(s.logs.linesStartingWith(QStringLiteral("[Conference] Signal handling error: ")).isEmpty());

        s.me.platform.gate.open();
        QTRY_COMPARE(s.me.platform.log.last(), QStringLiteral("pc1 addIce cand-1"));
        // The whole life of the connection in order: local tracks first, so that the answer covers
        // them, then the offer, the answer, and last the candidate that had waited.
        QCOMPARE(s.me.platform.entries(QStringLiteral("pc1 ")),
                 QStringList({QStringLiteral("pc1 addTrack audio"), QStringLiteral("pc1 addTrack video"),
                              QStringLiteral("pc1 setRemote offer:their-offer"), QStringLiteral("pc1 createAnswer"),
                              QStringLiteral("pc1 setLocal answer:answer-sdp-1"), QStringLiteral("pc1 addIce cand-1")}));
        QCOMPARE(s.logs.linesStartingWith(QStringLiteral("[Conference] Signal handling error: ")).size(), 1);
        QCOMPARE(s.me.sent().last(), QStringLiteral("send conf-answer to=%1 answer:answer-sdp-1").arg(kB));
    }

    // ICE reports and reconnection: disconnected waits 3 s for connected; failed reconnects at
    // once; a reconnection is a fresh offer on a fresh connection while others remain. Steps:
    // an ICE state name, or "+N" to let N ms pass.
    void reconnection_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("reconnects");
        // One millisecond before the 3 s are up the connection is back, which cancels the wait;
        // the further 10 s show that no timer was left behind.
        QTest::newRow("connected again within 3 s") << QStringList({"disconnected", "+2999", "connected", "+10000"}) << 0;
        QTest::newRow("not connected again") << QStringList({"disconnected", "+2999", "+1"}) << 1;
        // The end comes 4999 ms after the first disconnect but just 2999 ms after the second.
        // Without the restart, the first wait would have run out at 3000 ms and given one
        // reconnection.
        QTest::newRow("a second disconnect restarts the wait") << QStringList({"disconnected", "+2000", "disconnected", "+2999"}) << 0;
        QTest::newRow("restarted wait runs out") << QStringList({"disconnected", "+2000", "disconnected", "+3000"}) << 1;
        QTest::newRow("failed") << QStringList({"failed"}) << 1;
        // Two failures reconnect at once and the disconnect does so after its full 3 s, which
        // makes three; earlier attempts neither delay nor prevent later ones.
        QTest::newRow("no limit, no back-off") << QStringList({"failed", "failed", "disconnected", "+3000"}) << 3;
    }
    void reconnection()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, reconnects);
        Solo s;
        // Carol is there so that someone remains when bob's connection fails. With bob alone, the
        // failure would set connectionLost and no offer would be made.
        s.me.activeWith({kB, kC});
        for (const QString &step : steps) {
            if (step.startsWith(u'+')) {
                s.clock.advance(step.mid(1).toLongLong());
                continue;
            }
            const IceConnectionState state = step == QLatin1String("failed") ? IceConnectionState::Failed
                                             : step == QLatin1String("connected") ? IceConnectionState::Connected
                                                                                  : IceConnectionState::Disconnected;
            // The connection is fetched anew for each step, because a reconnection in the step
            // before has replaced it.
            s.me.pc(kB)->reportIceState(state);
        }
        QTRY_COMPARE(s.logs.count(QStringLiteral("[Conference] Attempting to reconnect with ") + kB), reconnects);
        QVERIFY(s.logs.contains(QStringLiteral("[Conference] ICE state for %1: ").arg(kB)));
        QCOMPARE(s.me.sent().filter(QStringLiteral("send conf-offer to=") + kB).size(), reconnects);
        // The two connections from the setup plus one for each reconnection; the fake's list keeps
        // the closed ones too.
        QCOMPARE(s.me.platform.connections.size(), 2 + reconnects);
        QCOMPARE(s.me.engine.participantIds().size(), 2);
        QVERIFY(!s.me.engine.connectionLost());
        QVERIFY(!s.me.pc(kC)->closed);
    }

    // An offer waits for its answer for the answer time; a member that never answers (gone
    // without a leave: killed, cut off) is dropped rather than kept as a participant nobody
    // hears. Cases: which members accept and which answer (bob always accepts first), whether
    // bob's connection fails first (a reconnection offer to a vanished member), and who is
    // left.
    void unansweredOfferDropsItsParticipant_data()
    {
        QTest::addColumn<QStringList>("accepting");
        QTest::addColumn<QStringList>("answering");
        QTest::addColumn<bool>("bobFailsFirst");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("answered in time") << QStringList{kB} << QStringList{kB} << false << QStringList{kB};
        QTest::newRow("never answered, another stays") << QStringList{kB, kC} << QStringList{kC} << false << QStringList{kC};
        QTest::newRow("never answered, nobody left") << QStringList{kB} << QStringList{} << false << QStringList{};
        // Both first offers are answered at 4999 ms, and then bob's connection fails. The new
        // offer gets its own 5000 ms from that moment: he is still there at 9998 ms and is dropped
        // at 9999 ms, while carol stays.
        QTest::newRow("reconnection offer never answered") << QStringList{kB, kC} << QStringList{kB, kC} << true << QStringList{kC};
    }
    void unansweredOfferDropsItsParticipant()
    {
        QFETCH(QStringList, accepting);
        QFETCH(QStringList, answering);
        QFETCH(bool, bobFailsFirst);
        QFETCH(QStringList, left);
        Solo s;
        s.me.engine.setAnswerTimeoutMs(5000);
        awaitTask(s.me.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        for (const QString &peer : accepting) {
            s.me.deliver("conf-accept", peer);
            QTRY_VERIFY(s.me.pc(peer) && s.me.pc(peer)->localDescription);
        }
        // One millisecond short of the limit, so everyone who accepted must still be a
        // participant, in the order of acceptance.
        s.clock.advance(4999);
        QCOMPARE(s.me.engine.participantIds(), accepting);
        for (const QString &peer : answering)
            s.me.deliver("conf-answer", peer, description("answer", QStringLiteral("answer-of-") + peer));
        if (bobFailsFirst) {
            s.me.pc(kB)->reportIceState(IceConnectionState::Failed);
            QTRY_VERIFY(s.me.pc(kB) && s.me.pc(kB)->localDescription);
            s.clock.advance(4999);
            QCOMPARE(s.me.engine.participantIds(), QStringList({kC, kB})); // bob again, at the end
        }
        s.clock.advance(1);
        QTRY_COMPARE(s.me.engine.participantIds(), left);
        // Those who accepted less those who remain: with bob and carol accepting and carol left,
        // this gives bob. For the row answered in time it is empty and the loop checks nothing.
        const QStringList dropped = QSet<QString>(accepting.begin(), accepting.end())
                                        .subtract(QSet<QString>(left.begin(), left.end()))
                                        .values();
        for (const QString &peer : dropped)
            QCOMPARE(s.logs.count(QStringLiteral("[Conference] No answer from %1, dropping").arg(peer)), 1);
        // The flag is set just when the last participant has gone. The state remains Active even
        // then, so the conference is not ended by a member that fails to answer.
        QCOMPARE(s.me.engine.connectionLost(), left.isEmpty());
        QCOMPARE(s.me.engine.conferenceState(), ConferenceState::Active);
        // Nothing is offered again to a dropped member, however long it stays away.
        const int offers = s.me.sent().filter(QStringLiteral("send conf-offer")).size();
        // A minute is far longer than both the 3 s wait and the answer time, so any timer still
        // running for the dropped member would show up as a further offer.
        s.clock.advance(60000);
        QCOMPARE(s.me.sent().filter(QStringLiteral("send conf-offer")).size(), offers);
        QCOMPARE(s.me.engine.participantIds(), left);
    }

    // The offer given up in glare is not waited on: its participant stays and answers.
    void rolledBackOfferIsNotDropped()
    {
        Solo s; // alice: every other id is greater, so her offers give way
        s.me.engine.setAnswerTimeoutMs(5000);
        awaitTask(s.me.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        s.me.deliver("conf-accept", kB);
        QTRY_VERIFY(s.me.pc(kB) && s.me.pc(kB)->localDescription);
        s.me.deliver("conf-offer", kB, description("offer", QStringLiteral("their-offer")));
        QTRY_COMPARE(s.me.sent().filter(QStringLiteral("send conf-answer to=") + kB).size(), 1);
        // Twelve times the answer time. Had the timer of the withdrawn offer kept running, it
        // would have dropped bob although the pair is now served by his offer and our answer.
        s.clock.advance(60000);
        QCOMPARE(s.me.engine.participantIds(), QStringList{kB});
        QCOMPARE(s.logs.linesStartingWith(QStringLiteral("[Conference] No answer")).size(), 0);
    }

    void answerTimeoutSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("ms");
        // The null QString marks the row in which the key is not written at all, unlike "0" and
        // "soon", which are stored and then turned down in favour of the default.
        QTest::newRow("unset") << QString() << ConferenceService::kDefaultAnswerTimeoutMs;
        QTest::newRow("set") << QStringLiteral("4000") << 4000;
        QTest::newRow("zero") << QStringLiteral("0") << ConferenceService::kDefaultAnswerTimeoutMs;
        QTest::newRow("not a number") << QStringLiteral("soon") << ConferenceService::kDefaultAnswerTimeoutMs;
    }
    void answerTimeoutSetting()
    {
        QFETCH(QString, value);
        QFETCH(int, ms);
        MemoryPreferences prefs;
        if (!value.isNull())
            prefs.setValue(QStringLiteral("media/confAnswerTimeoutMs"), value);
        // The setting is read by a static function from the preferences it is given, so this needs
        // neither an engine nor a fake platform.
        QCOMPARE(ConferenceService::answerTimeoutFrom(prefs), ms);
    }

    // Two members: a failed connection leaves nobody, so connectionLost is set and no offer is
    // made. The peer's invitation for the group then rejoins; its acceptance clears the flag
    // and brings an offer.
    void lostConnectionInATwoMemberConference_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("invitation rejoins") << QStringLiteral("conf-invite");
        QTest::newRow("acceptance offers") << QStringLiteral("conf-accept");
    }
    void lostConnectionInATwoMemberConference()
    {
        QFETCH(QString, frame);
        Solo s;
        s.me.activeWith({kB});
        // Bob is the only participant, so his failure leaves nobody to offer to on the remaining
        // connections. He is removed at once and it is up to him to come back.
        s.me.pc(kB)->reportIceState(IceConnectionState::Failed);
        QTRY_VERIFY(s.me.engine.connectionLost());
        QVERIFY(s.me.engine.participantIds().isEmpty());
        QVERIFY(s.me.sent().filter(QStringLiteral("conf-offer")).isEmpty());
        QCOMPARE(s.me.engine.conferenceState(), ConferenceState::Active);

        // The byte array made by toLatin1() lives until the end of this statement, which covers
        // the whole call that takes its pointer.
        s.me.deliver(frame.toLatin1().constData(), kB);
        QTRY_VERIFY(!s.me.engine.connectionLost());
        QCOMPARE(s.me.engine.conferenceState(), ConferenceState::Active);
        QCOMPARE(s.me.platform.captures.size(), 1); // the stream is kept
        if (frame == QLatin1String("conf-invite")) {
            // The rejoin announces itself to the whole group with an acceptance and leaves the
            // offers to the others. The invitation does not ring and is not kept as pending.
            QCOMPARE(s.me.sent(), QStringList({QStringLiteral("send conf-accept to=") + kGroup}));
            QVERIFY(!s.me.engine.pendingInviteGroupId());
        } else {
            // The 2 stands for a fresh connection; the first one was lost with the failure.
            QTRY_COMPARE(s.me.sent(), QStringList({QStringLiteral("send conf-offer to=%1 offer:offer-sdp-2").arg(kB)}));
            QCOMPARE(s.me.engine.participantIds(), QStringList({kB}));
        }
    }

    // An invitation rings only in idle: not while a conference runs (here or elsewhere), nor
    // while inviting or joining.
    void invitationsWhileBusyAreIgnored_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::newRow("active in another group") << QStringLiteral("active");
        // The counterpart of the rejoining invitation above: for the same group, an invitation has
        // an effect while the connection is lost and none while it is fine.
        QTest::newRow("active in the group, connection fine") << QStringLiteral("same");
        QTest::newRow("inviting") << QStringLiteral("inviting");
        QTest::newRow("joining") << QStringLiteral("joining");
    }
    void invitationsWhileBusyAreIgnored()
    {
        QFETCH(QString, busy);
        Solo s;
        // Holding the capture keeps start or join waiting for the devices, so the engine remains
        // in its inviting or joining state while the invitation arrives.
        s.me.platform.holdCapture = busy == QLatin1String("inviting") || busy == QLatin1String("joining");
        const QString group = busy == QLatin1String("same") ? kGroup : kOtherGroup;
        // The task starts running as soon as it is called and is kept here rather than awaited,
        // because with the capture held it could not finish before the gate opens.
        QCoro::Task<> task = busy == QLatin1String("inviting")
                                 ? s.me.engine.startConference(group, QStringLiteral("Other"), ConferenceMode::Video)
                                 : s.me.engine.joinConference(group, QStringLiteral("Other"), ConferenceMode::Video);
        const ConferenceState before = s.me.engine.conferenceState();
        s.me.platform.log.clear();

        s.me.deliver("conf-invite", kB, Json::object());
        QVERIFY(!s.me.engine.pendingInviteGroupId());
        QCOMPARE(s.me.ringer.starts, 0);
        QCOMPARE(s.me.engine.conferenceState(), before);
        QCOMPARE(s.me.engine.groupId(), group);
        QVERIFY(s.me.sent().isEmpty());
        s.me.platform.gate.open();
        // Runs the operation to its end while the fixture still exists; the coroutine works on the
        // engine and the fakes, which are destroyed when the function returns.
        awaitTask(std::move(task));
    }

    // What an invitation shows; a newer one replaces an unanswered one; declining stops the
    // ring and forgets it.
    void invitationReading_data()
    {
        QTest::addColumn<Json>("payload");
        QTest::addColumn<QString>("groupName");
        QTest::addColumn<ConferenceMode>("mode");
        QTest::newRow("no payload") << Json() << QStringLiteral("会议") << ConferenceMode::Video;
        QTest::newRow("voice") << Json::parse(R"({"group_name":"Team","mode":"audio"})") << QStringLiteral("Team") << ConferenceMode::Audio;
        QTest::newRow("no mode") << Json::parse(R"({"group_name":"Team"})") << QStringLiteral("Team") << ConferenceMode::Video;
        // Json("[1,2]") is a JSON string holding that text, not an array, since only Json::parse
        // would read it. The payload thus has no fields to look up, and the defaults apply.
        QTest::newRow("not an object") << Json("[1,2]") << QStringLiteral("会议") << ConferenceMode::Video;
        QTest::newRow("unknown mode") << Json::parse(R"({"mode":"hologram"})") << QStringLiteral("会议") << ConferenceMode::Video;
    }
    void invitationReading()
    {
        QFETCH(Json, payload);
        QFETCH(QString, groupName);
        QFETCH(ConferenceMode, mode);
        Solo s;
        // An earlier invitation from someone else, with values of its own. If the newer one left a
        // field untouched, "Earlier", the audio mode or carol's name would show through in the
        // checks below.
        s.me.deliver("conf-invite", kC, Json::parse(R"({"group_name":"Earlier","mode":"audio"})"));
        s.me.signaling.contacts.insert(kB, ChatUser{.id = kB, .username = QStringLiteral("Bob")});
        s.me.deliver("conf-invite", kB, payload);
        QCOMPARE(s.me.engine.pendingInviteGroupId(), kGroup);
        QCOMPARE(s.me.engine.pendingInviteGroupName(), groupName);
        QCOMPARE(s.me.engine.pendingInviteMode(), mode);
        QCOMPARE(s.me.engine.pendingInviterName(), QStringLiteral("Bob"));
        QVERIFY(s.me.ringer.playing);
        // One start for each invitation: the second starts the ring again even though the first
        // was still unanswered.
        QCOMPARE(s.me.ringer.starts, 2);

        s.me.engine.declineInvite();
        QVERIFY(!s.me.ringer.playing);
        QVERIFY(!s.me.engine.pendingInviteGroupId() && !s.me.engine.pendingInviteGroupName() && !s.me.engine.pendingInviterName());
        // Declining is local: the inviter and the group are not told.
        QVERIFY(s.me.sent().isEmpty());
    }

    // Frames from someone who is not a member of the group they name, and leave, offer, answer
    // and candidate frames for another group than the current one, are ignored.
    void strangersAndOtherGroupsAreIgnored_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("group");
        const QStringList types = {"conf-invite", "conf-accept", "conf-leave", "conf-offer", "conf-answer", "conf-ice"};
        for (const QString &type : types) {
            // Mallory is known to the signalling through the other group, so this row tests
            // membership of the named group and not merely whether the id is known.
            QTest::addRow("%s from a non-member", qPrintable(type)) << type << kMallory << kGroup;
            QTest::addRow("%s for an unknown group", qPrintable(type)) << type << kB << QStringLiteral("group-x");
            QTest::addRow("%s without a group", qPrintable(type)) << type << kB << QString();
            // Left out for invitations, because bob is a member of kOtherGroup and an idle engine
            // would rightly ring for it.
            if (type != QLatin1String("conf-invite"))
                QTest::addRow("%s for another group", qPrintable(type)) << type << kB << kOtherGroup;
        }
    }
    void strangersAndOtherGroupsAreIgnored()
    {
        QFETCH(QString, type);
        QFETCH(QString, from);
        QFETCH(QString, group);
        Solo s;
        s.me.activeWith({kB});
        s.me.engine.leaveConference(); // idle again for invitations, a current group for the rest
        // Moves from Ended to Idle. An invitation is ignored in any other state, so without this
        // step its rows would pass for the wrong reason.
        s.clock.advance(1000);
        if (type != QLatin1String("conf-invite"))
            s.me.activeWith({kB});
        const QStringList participants = s.me.engine.participantIds();
        const int connections = int(s.me.platform.connections.size());
        s.me.platform.log.clear();

        // Each frame gets a payload of the proper kind, so that a frame is turned down for its
        // sender or group and not for unreadable content.
        const Json payload = type == QLatin1String("conf-ice") ? candidate(QStringLiteral("c"))
                             : type.startsWith(QLatin1String("conf-offer")) ? description("offer", QStringLiteral("o"))
                             : type == QLatin1String("conf-answer") ? description("answer", QStringLiteral("a"))
                                                                    : Json();
        s.me.signaling.deliver(type.toLatin1().constData(), from, group, payload);
        // Lets the event loop run once, so that work the engine put off has a chance to show in
        // the log before the log is checked for silence.
        QTest::qWait(0);
        QVERIFY2(s.me.platform.log.isEmpty(), qPrintable(s.me.platform.log.join(u'|')));
        QCOMPARE(s.me.engine.participantIds(), participants);
        QCOMPARE(int(s.me.platform.connections.size()), connections);
        QVERIFY(!s.me.engine.pendingInviteGroupId());
        QCOMPARE(s.me.ringer.starts, 0);
    }

    // Leaving while the devices open: the late capture is stopped, the conference stays left
    // and nothing more is sent.
    void leaveDuringCapture_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("start") << QStringLiteral("start");
        QTest::newRow("join") << QStringLiteral("join");
        QTest::newRow("rejoin") << QStringLiteral("rejoin");
    }
    void leaveDuringCapture()
    {
        QFETCH(QString, operation);
        Solo s;
        if (operation == QLatin1String("rejoin")) {
            // The first capture fails on purpose, so the member is active without a local stream
            // and rejoining has to open the devices. A conference that has its stream keeps it on
            // a rejoin, and there would be no capture to hold.
            s.me.platform.failCapture = true;
            s.me.activeWith({kB});
        }
        s.me.platform.holdCapture = true;
        s.me.platform.failCapture = false;
        QCoro::Task<> task = operation == QLatin1String("start")
                                 ? s.me.engine.startConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video)
                             : operation == QLatin1String("join")
                                 ? s.me.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video)
                                 : s.me.engine.rejoinConference();
        // Confirms that the operation is really waiting for the devices; otherwise the leave below
        // would come after the capture and test something else.
        QVERIFY(s.me.platform.gate.closed);
        s.me.engine.leaveConference();
        const QStringList sentAtLeave = s.me.sent();
        s.me.platform.gate.open();
        awaitTask(std::move(task));
        // Captures are numbered from one, so the size of the list names the latest, which is the
        // one that finished after the leave. It has to be stopped, or the microphone would stay
        // open with no conference using it.
        QVERIFY(s.me.platform.log.contains(QStringLiteral("stop mic-%1").arg(s.me.platform.captures.size())));
        QCOMPARE(s.me.engine.conferenceState(), ConferenceState::Ended);
        QVERIFY(!s.me.engine.localStream());
        QVERIFY(!s.me.engine.groupId());
        // The operation wakes up after the leave and must notice it; an invitation or acceptance
        // sent now would announce a member who has already gone.
        QCOMPARE(s.me.sent(), sentAtLeave);
        s.clock.advance(1000);
        QCOMPARE(s.me.engine.conferenceState(), ConferenceState::Idle);
    }

    // Local media by mode, and the receive-only fallback when the capture fails.
    void localMedia_data()
    {
        QTest::addColumn<ConferenceMode>("mode");
        QTest::addColumn<bool>("captureFails");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<bool>("cameraOff");
        QTest::newRow("video") << ConferenceMode::Video << false << QStringList({"addTrack audio", "addTrack video"}) << false;
        QTest::newRow("voice") << ConferenceMode::Audio << false << QStringList({"addTrack audio"}) << true;
        // Without devices the connection gets receive-only transceivers in place of tracks, one
        // for each kind the mode calls for, so that the offer still asks for the others' media.
        QTest::newRow("video, no devices") << ConferenceMode::Video << true
                                           << QStringList({"addTransceiver audio recvonly", "addTransceiver video recvonly"}) << true;
        // The camera counts as off whenever there is no local video track, whether because of the
        // voice mode or because the capture failed.
        QTest::newRow("voice, no devices") << ConferenceMode::Audio << true << QStringList({"addTransceiver audio recvonly"}) << true;
    }
    void localMedia()
    {
        QFETCH(ConferenceMode, mode);
        QFETCH(bool, captureFails);
        QFETCH(QStringList, local);
        QFETCH(bool, cameraOff);
        Solo s;
        s.me.platform.failCapture = captureFails;
        awaitTask(s.me.engine.startConference(kGroup, QStringLiteral("Team"), mode));
        QCOMPARE(s.me.engine.conferenceState(), ConferenceState::Active);
        QCOMPARE(s.me.engine.isCameraOff(), cameraOff);
        QCOMPARE(s.me.platform.mediaRequests.first().at("video").is_object(), mode == ConferenceMode::Video);
        QCOMPARE(s.me.sent().first(), QStringLiteral("send conf-invite to=%1 {\"group_name\":\"Team\",\"mode\":\"%2\"}")
                                          .arg(kGroup, mode == ConferenceMode::Audio ? "audio" : "video"));
        QCOMPARE(s.logs.count(QStringLiteral("[Conference] Failed to acquire media: capture failed")), captureFails ? 1 : 0);
        // The local preview has a stream just in the first row: a voice conference has no picture
        // to show, and a failed capture has no stream.
        QCOMPARE(s.me.engine.localRenderer()->srcObject() != nullptr, !captureFails && mode == ConferenceMode::Video);

        s.me.deliver("conf-accept", kB);
        QTRY_VERIFY(s.me.pc(kB) && s.me.pc(kB)->localDescription);
        QStringList made;
        // Cuts off the four characters of "pc1 ", so "pc1 addTrack audio" becomes "addTrack audio"
        // and can be compared with the row.
        for (const QString &line : s.me.platform.entries(QStringLiteral("pc1 add")))
            made.append(line.mid(4));
        QCOMPARE(made, local);
        // What the offer asks to receive follows the mode and not our own devices: a video
        // conference without a camera still asks for the others' video.
        QVERIFY(s.me.platform.log.contains(QStringLiteral(R"(pc1 createOffer {"offerToReceiveAudio":true,"offerToReceiveVideo":%1})")
                                               .arg(mode == ConferenceMode::Video ? "true" : "false")));
    }

    // Mute, camera and camera switch act on the local tracks; leaving resets them.
    void toggles()
    {
        Solo s;
        awaitTask(s.me.engine.startConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        const MediaStreamPtr stream = s.me.engine.localStream();
        QSignalSpy changed(&s.me.engine, &ConferenceService::changed);
        s.me.engine.toggleMute();
        QVERIFY(s.me.engine.isMuted() && !stream->getAudioTracks().first()->enabled());
        s.me.engine.toggleCamera();
        QVERIFY(s.me.engine.isCameraOff() && !stream->getVideoTracks().first()->enabled());
        s.me.engine.toggleCamera();
        QVERIFY(stream->getVideoTracks().first()->enabled());
        awaitTask(s.me.engine.switchCamera());
        QVERIFY(!s.me.engine.isFrontCamera());
        QCOMPARE(s.me.platform.entries(QStringLiteral("switchCamera")), QStringList({QStringLiteral("switchCamera camera-1")}));
        // One signal for each of the four actions: mute, camera off, camera on and camera switch.
        QCOMPARE(changed.count(), 4);
        s.me.engine.leaveConference();
        QVERIFY(!s.me.engine.isMuted() && !s.me.engine.isCameraOff());
        QVERIFY(!s.me.engine.isFrontCamera()); // left as it is until the next start

        // Voice: no video track, nothing to switch.
        s.clock.advance(1000);
        awaitTask(s.me.engine.startConference(kGroup, QStringLiteral("Team"), ConferenceMode::Audio));
        // The start has put the flag back to front. The switch that follows finds no video track
        // and must leave it there, since no camera was changed.
        QVERIFY(s.me.engine.isFrontCamera());
        awaitTask(s.me.engine.switchCamera());
        QVERIFY(s.me.engine.isFrontCamera());
    }

    // Only the first initialize subscribes; a ring that cannot play logs its line.
    void initializeOnceAndRingFailure()
    {
        Solo s;
        QStringList otherLog;
        // Has its own log and the same groups, so its invitation would be accepted if the engine
        // listened to it. Silence then shows that the second initialize did not subscribe.
        FakeConfSignaling other(kA, otherLog);
        other.groups = s.me.signaling.groups;
        awaitTask(s.me.engine.initialize(other));
        other.deliver("conf-invite", kB, kGroup);
        QVERIFY(!s.me.engine.pendingInviteGroupId());

        s.me.ringer.failing = true;
        s.me.deliver("conf-invite", kB);
        QCOMPARE(s.me.ringer.starts, 1);
        QCOMPARE(s.logs.count(QStringLiteral("[Conference] Ringtone error: no audio output")), 1);
        // A failure reported through this call is logged in the same form as one from starting the
        // ring. Neither discards the invitation, which can still be answered without sound.
        s.me.engine.ringtoneFailed(QStringLiteral("decoder missing"));
        QCOMPARE(s.logs.count(QStringLiteral("[Conference] Ringtone error: decoder missing")), 1);
        QCOMPARE(s.me.engine.pendingInviteGroupId(), kGroup);

        awaitTask(s.me.engine.joinConference(kGroup, QStringLiteral("Team"), ConferenceMode::Video));
        QVERIFY(!s.me.ringer.playing);
        s.me.engine.dispose();
        s.me.deliver("conf-invite", kB);
        QVERIFY(!s.me.engine.pendingInviteGroupId());
    }
};

// Runs without a GUI application but with an event loop, which the QTRY waits and the coroutines
// need. The moc include that follows is required because the class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(TstConferenceEngine)
#include "tst_conference_engine.moc"
