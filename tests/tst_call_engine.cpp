// The call engine against a scripted fake of the WebRTC layer, fake signalling, a fake system
// call screen and a manual clock.
#include "scripted_call_engine.h"

#include "core/logging.h"
#include "core/manual_clock.h"
#include "services/calls/callkit_service.h"
#include "services/calls/webrtc_service.h"

#include <QSignalSpy>
#include "await_task.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {


// Both ids are longer than eight characters, so the name shown for a caller who isn't a contact
// differs from the id: kCarol is shown as "carol-00".
const QString kBob = QStringLiteral("bob-0001-user");
const QString kCarol = QStringLiteral("carol-002-user");

// Goes through the same toJson as the engine's own type, so one helper serves both to deliver an
// offer and to compare the payload the engine sent.
Json offerPayload(const QString &sdp)
{
    return SessionDescription{sdp, QStringLiteral("offer")}.toJson();
}

// The mid is fixed at "0" and the index defaults to 0. placingACall compares a sent payload with
// this whole object, so a change to these defaults also changes what is expected of the engine.
Json candidatePayload(const QString &text, int mline = 0)
{
    IceCandidate c;
    c.candidate = text;
    c.sdpMid = QStringLiteral("0");
    c.sdpMLineIndex = mline;
    return c.toJson();
}

Json invitePayload(bool video)
{
    Json p = Json::object();
    p["video"] = video;
    return p;
}

// The engine with everything it talks to.
struct Rig : ScriptedCallEngine
{
    // A second name for the base's engine, not a second engine. Bases are constructed before
    // members, so the reference is bound to a live object.
    WebRTCService &service = engine;
    LogCapture logs;

    // Initialising first makes the engine listen to the fake signalling. The log is then emptied
    // so that tests comparing the whole log, or its first lines, see only what their own steps
    // caused.
    Rig()
    {
        awaitTask(service.initialize(signaling));
        platform.log.clear();
    }

    // Messages and media operations share one platform log, which is how tests can check their
    // order against each other. Clearing platform.log therefore empties this list too.
    QStringList sent() const { return platform.entries(QStringLiteral("send ")); }
    // Tests use this after startCall or answerCall, since an incoming call has no connection while
    // it is only ringing.
    FakePeerConnection *pc() const { return platform.last(); }

    // An incoming call from peer that the user accepts (voice unless video).
    void incomingAccepted(const QString &peer, bool video = false)
    {
        // The invitation has to come first: it makes peer the remote party, and an offer from
        // anyone else is ignored. The offer is then held until answerCall, which answers it at
        // once.
        signaling.deliverCall("call-invite", peer, invitePayload(video));
        signaling.deliverWebrtc("offer", peer, offerPayload(QStringLiteral("their-offer")));
        awaitTask(service.answerCall(peer, video));
    }
};

} // namespace

// Each test builds its own Rig, so no call state passes from one row to the next. Nothing happens
// by itself: frames, ICE states and system screen events are raised by hand, and time moves only
// through rig.clock.advance.
class TstCallEngine : public QObject
{
    Q_OBJECT

private slots:
    // The caller: invite and offer go out; accept, answer and ICE bring the call up.
    void placingACall_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("voice") << false;
        QTest::newRow("video") << true;
    }
    // Walks one outgoing call through its states: Ringing after startCall, Connecting on
    // call-accept, Connected once ICE reports Connected. Both rows share the path and differ in
    // the constraints and the captured tracks.
    void placingACall()
    {
        QFETCH(bool, video);
        Rig rig;
        QSignalSpy changed(&rig.service, &WebRTCService::changed);
        awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), video));

        // Ringing is used for both directions, so isCaller is what tells an outgoing call from an
        // incoming one.
        QCOMPARE(rig.service.callState(), CallState::Ringing);
        QVERIFY(rig.service.isCaller());
        QCOMPARE(rig.service.remoteName(), QStringLiteral("Bob"));
        QCOMPARE(rig.service.callType(), video ? CallType::Video : CallType::Audio);
        QVERIFY(rig.wake.isEnabled());
        // Recorded screen calls start with the action's name followed by a space and details, so
        // only the first word is compared.
        QCOMPARE(rig.screen.calls.first().section(u' ', 0, 0), QStringLiteral("startOutgoing"));
        QCOMPARE(QString::fromStdString(rig.screen.params.first().value("callerName", "")), QStringLiteral("Bob"));
        // A lower bound on purpose: listeners must hear of the change, but the exact number of
        // notifications is not fixed here.
        QVERIFY(changed.count() >= 2);

        // Capture constraints and offer constraints by call kind.
        const Json media = rig.platform.mediaRequests.first();
        QCOMPARE(media.at("audio"), Json(true));
        if (video) {
            QCOMPARE(media.at("video").at("facingMode"), Json("user"));
            QCOMPARE(media.at("video").at("width").at("ideal"), Json(1280));
            QCOMPARE(media.at("video").at("height").at("ideal"), Json(720));
        } else {
            // A voice call must ask for video with an explicit false; leaving the key out would
            // make at() throw.
            QCOMPARE(media.at("video"), Json(false));
        }
        // The log holds the constraints as text, so key order and spacing count. For the voice row
        // this gives {"offerToReceiveAudio":true,"offerToReceiveVideo":false}.
        const QString offerConstraints = QStringLiteral(R"({"offerToReceiveAudio":true,"offerToReceiveVideo":%1})")
                                             .arg(video ? QStringLiteral("true") : QStringLiteral("false"));
        // The invitation goes out before the connection is made and before capture starts, so the
        // callee can begin ringing without waiting for the caller's devices.
        const QStringList expected = {
            QStringLiteral("send call-invite to=%1 {\"video\":%2}").arg(kBob, video ? "true" : "false"),
            QStringLiteral("create pc1"),
            QStringLiteral("capture1 %1").arg(video ? "audio+video" : "audio"),
            QStringLiteral("pc1 addTrack audio"),
        };
        // Only the first four entries are compared because the rows may differ after them: a video
        // call has a camera track to add as well.
        QCOMPARE(rig.platform.log.mid(0, 4), expected);
        QVERIFY(rig.platform.log.contains(QStringLiteral("pc1 createOffer ") + offerConstraints));
        // The offer must be the last message at this point, after the invitation. The next check
        // compares its JSON payload, which the log line only summarises.
        QCOMPARE(rig.sent().last(), QStringLiteral("send offer to=%1 offer:offer-sdp-1").arg(kBob));
        QCOMPARE(rig.signaling.sent.last().at("payload"), offerPayload(QStringLiteral("offer-sdp-1")));

        // Local candidates go to the callee as soon as they come.
        rig.pc()->reportCandidate(QStringLiteral("cand-a"));
        // The call is still Ringing here: local candidates are not held back until the callee
        // accepts.
        QCOMPARE(rig.sent().last(), QStringLiteral("send ice-candidate to=%1 cand-a").arg(kBob));
        QCOMPARE(rig.signaling.sent.last().at("payload"), candidatePayload(QStringLiteral("cand-a")));

        // Acceptance and the SDP answer are separate frames. The first only moves the state to
        // Connecting; the second gives the connection its remote description.
        rig.signaling.deliverCall("call-accept", kBob);
        QCOMPARE(rig.service.callState(), CallState::Connecting);
        rig.signaling.deliverWebrtc("answer", kBob, SessionDescription{QStringLiteral("their-answer"), QStringLiteral("answer")}.toJson());
        QVERIFY(rig.platform.log.contains(QStringLiteral("pc1 setRemote answer:their-answer")));
        // Candidates of the callee go straight to the connection.
        rig.signaling.deliverWebrtc("ice-candidate", kBob, candidatePayload(QStringLiteral("cand-b")));
        QCOMPARE(rig.platform.log.last(), QStringLiteral("pc1 addIce cand-b"));

        // The remote stream is attached to the renderer as soon as it is reported, even though ICE
        // has not connected and the state is still Connecting.
        rig.pc()->reportRemoteStream({TrackKind::Audio, TrackKind::Video});
        QCOMPARE(rig.service.remoteRenderer()->srcObject()->id(), QStringLiteral("remote-1"));
        // Checking must leave the state alone; only the Connected report that follows brings the
        // call up.
        rig.pc()->reportIceState(IceConnectionState::Checking);
        QCOMPARE(rig.service.callState(), CallState::Connecting);
        rig.pc()->reportIceState(IceConnectionState::Connected);
        QCOMPARE(rig.service.callState(), CallState::Connected);
        QVERIFY(rig.screen.calls.last().startsWith(QStringLiteral("connected ")));
        // The speaker route is applied once, half a second later.
        rig.platform.speakerCalls.clear();
        // The list was cleared so that earlier routing doesn't count. Nothing is due at 499 ms,
        // one call arrives at 500 ms, and five more seconds bring no repeat. Both rows expect
        // true, so a voice call goes to the speaker too.
        rig.clock.advance(499);
        QVERIFY(rig.platform.speakerCalls.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(rig.platform.speakerCalls, QList<bool>{true});
        rig.clock.advance(5000);
        QCOMPARE(rig.platform.speakerCalls.size(), 1);
    }

    // Callee: offer and candidates come while ringing; accept answers once, after call-accept,
    // then adds the candidates in arrival order.
    void offerAndCandidatesBeforeAccept()
    {
        Rig rig;
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(true));
        QCOMPARE(rig.service.callState(), CallState::Ringing);
        QVERIFY(!rig.service.isCaller());
        QCOMPARE(rig.service.callType(), CallType::Video);
        // An invitation also clears the system screen of earlier calls. In the parameters shown
        // there, callKind is 1 for this video invitation.
        QVERIFY(rig.screen.calls.contains(QStringLiteral("endAll")));
        QCOMPARE(rig.screen.params.last().at("callKind"), Json(1));

        rig.signaling.deliverWebrtc("offer", kBob, offerPayload(QStringLiteral("their-offer")));
        // Three distinct texts make the arrival order readable in the log once the queue is
        // emptied.
        for (const char *c : {"c1", "c2", "c3"})
            rig.signaling.deliverWebrtc("ice-candidate", kBob, candidatePayload(QString::fromLatin1(c)));
        // The exact log wording is part of the check, so rewording these messages in the engine
        // means changing them here as well. One offer and three candidates must each be reported
        // as queued.
        QCOMPARE(rig.logs.count(QStringLiteral("[WebRTC] Queued incoming offer (waiting for user accept)")), 1);
        QCOMPARE(rig.logs.count(QStringLiteral("[WebRTC] Queued ICE candidate (PC not ready)")), 3);
        // While the call only rings, no connection exists and nothing has been sent. The complete
        // log below also shows that capture starts only after the user accepts.
        QVERIFY(rig.platform.connections.isEmpty());
        QVERIFY(rig.sent().isEmpty());

        awaitTask(rig.service.answerCall(kBob, true));
        QCOMPARE(rig.service.callState(), CallState::Connecting);
        QCOMPARE(rig.platform.connections.size(), 1);
        // The order matters throughout. Local tracks are added before createAnswer so that the
        // answer covers them, the local description is set before the answer is sent, and the
        // candidates wait for setRemote because WebRTC refuses them without a remote description.
        const QStringList expected = {
            QStringLiteral("send call-accept to=%1").arg(kBob),
            QStringLiteral("create pc1"),
            QStringLiteral("capture1 audio+video"),
            QStringLiteral("pc1 addTrack audio"),
            QStringLiteral("pc1 addTrack video"),
            QStringLiteral("pc1 setRemote offer:their-offer"),
            QStringLiteral("pc1 createAnswer"),
            QStringLiteral("pc1 setLocal answer:answer-sdp-1"),
            QStringLiteral("send answer to=%1 answer:answer-sdp-1").arg(kBob),
            QStringLiteral("pc1 addIce c1"),
            QStringLiteral("pc1 addIce c2"),
            QStringLiteral("pc1 addIce c3"),
        };
        QCOMPARE(rig.platform.log, expected);
        // Answering ends the call on the system screen but not the call itself, so the wake
        // setting must still be on.
        QVERIFY(rig.screen.calls.last().startsWith(QStringLiteral("end ")));
        QVERIFY(rig.wake.isEnabled());
    }

    // Callee: the user accepts first; the offer is answered on the connection accept made.
    void acceptBeforeOffer()
    {
        Rig rig;
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(false));
        awaitTask(rig.service.answerCall(kBob, false));
        // With no offer yet, accepting sends call-accept and nothing else; the answer has to wait
        // for the offer.
        QCOMPARE(rig.sent(), QStringList{QStringLiteral("send call-accept to=%1").arg(kBob)});
        rig.signaling.deliverWebrtc("offer", kBob, offerPayload(QStringLiteral("late-offer")));
        // Still one connection: the late offer must use the one answerCall made, which already
        // holds the captured media.
        QCOMPARE(rig.platform.connections.size(), 1);
        QCOMPARE(rig.sent().last(), QStringLiteral("send answer to=%1 answer:answer-sdp-1").arg(kBob));
        QCOMPARE(rig.pc()->remoteDescription->sdp, QStringLiteral("late-offer"));
    }

    // The engine keeps one pending offer, not a list. The later one wins, the first is never
    // applied, and accepting gives a single answer.
    void secondOfferReplacesQueued()
    {
        Rig rig;
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(false));
        rig.signaling.deliverWebrtc("offer", kBob, offerPayload(QStringLiteral("first")));
        rig.signaling.deliverWebrtc("offer", kBob, offerPayload(QStringLiteral("second")));
        awaitTask(rig.service.answerCall(kBob, false));
        QCOMPARE(rig.platform.entries(QStringLiteral("pc1 setRemote")), QStringList{QStringLiteral("pc1 setRemote offer:second")});
        QCOMPARE(rig.platform.entries(QStringLiteral("send answer")).size(), 1);
    }

    // Frames from anyone but the remote party, or while no call is held, change nothing.
    void framesFromOthersIgnored_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("callHeld");
        // Six frame types, each with and without a call held, give twelve rows. The sender is
        // kCarol in all of them, while the held call is with kBob.
        for (const char *type : {"offer", "answer", "ice-candidate", "call-accept", "call-end", "call-reject"}) {
            QTest::addRow("%s from a stranger", type) << QString::fromLatin1(type) << true;
            QTest::addRow("%s with no call", type) << QString::fromLatin1(type) << false;
        }
    }
    void framesFromOthersIgnored()
    {
        QFETCH(QString, type);
        QFETCH(bool, callHeld);
        Rig rig;
        if (callHeld)
            awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), false));
        // Cleared after the setup, because startCall itself fills the log. The state and the
        // signal spy are also taken from here, so that only the stranger's frame is measured.
        rig.platform.log.clear();
        const CallState before = rig.service.callState();
        QSignalSpy changed(&rig.service, &WebRTCService::changed);
        const QByteArray name = type.toLatin1();
        // The offer, answer and candidate payloads are well formed, so they are ignored because of
        // who sent them and not because parsing failed. The call- frames carry a null payload.
        Json payload;
        if (type == QLatin1String("offer") || type == QLatin1String("answer"))
            payload = SessionDescription{QStringLiteral("x"), type}.toJson();
        else if (type == QLatin1String("ice-candidate"))
            payload = candidatePayload(QStringLiteral("x"));
        // Call control and WebRTC frames reach the engine by separate signalling paths, chosen
        // here by the type's prefix.
        if (type.startsWith(QLatin1String("call-")))
            rig.signaling.deliverCall(name.constData(), kCarol, payload);
        else
            rig.signaling.deliverWebrtc(name.constData(), kCarol, payload);
        QCOMPARE(rig.service.callState(), before);
        QCOMPARE(changed.count(), 0);
        QVERIFY2(rig.platform.log.isEmpty(), qPrintable(rig.platform.log.join(u'\n')));
        // The held call must still belong to kBob, and with no call held the stranger must not
        // have become the remote party.
        QCOMPARE(rig.service.remoteUserId(), callHeld ? std::optional<QString>(kBob) : std::nullopt);
    }

    // An invitation during a call takes its place: the previous connection and capture are
    // closed before anything new is made; no busy reply; the previous party is ignored after.
    void invitationDuringCall()
    {
        Rig rig;
        rig.incomingAccepted(kBob, true);
        rig.pc()->reportIceState(IceConnectionState::Connected);
        // Muting the first call gives the new invitation something to reset; without it the
        // isMuted check below would prove nothing.
        rig.service.toggleMute();
        rig.platform.log.clear();

        rig.signaling.deliverCall("call-invite", kCarol, invitePayload(false));
        QCOMPARE(rig.service.remoteUserId(), kCarol);
        QCOMPARE(rig.service.callType(), CallType::Audio);
        QCOMPARE(rig.service.callState(), CallState::Ringing);
        QVERIFY(!rig.service.isCaller());
        QVERIFY(!rig.service.isMuted());
        // The whole log is compared: tracks stop before the connection closes, and the lack of any
        // send entry shows that kBob gets neither a busy reply nor a call-end.
        QCOMPARE(rig.platform.log, (QStringList{QStringLiteral("stop mic-1"), QStringLiteral("stop camera-1"),
                                                QStringLiteral("pc1 close")}));
        QVERIFY(!rig.service.localRenderer()->srcObject());

        // kBob is now a stranger to the engine. His late call-end must not end the ringing call
        // from kCarol, and his offer must not be kept for it; the log stays at its three entries.
        rig.signaling.deliverCall("call-end", kBob);
        rig.signaling.deliverWebrtc("offer", kBob, offerPayload(QStringLiteral("old")));
        QCOMPARE(rig.service.callState(), CallState::Ringing);
        QCOMPARE(rig.platform.log.size(), 3);
        QVERIFY(rig.sent().isEmpty());

        awaitTask(rig.service.answerCall(kCarol, false));
        // Two in total: the closed one from the first call and a fresh one for kCarol, so a closed
        // connection is never reused.
        QCOMPARE(rig.platform.connections.size(), 2);
        QCOMPARE(rig.sent(), QStringList{QStringLiteral("send call-accept to=%1").arg(kCarol)});
    }

    // ICE loss ends the call at once and tells the other side.
    void iceLossEndsCall_data()
    {
        QTest::addColumn<IceConnectionState>("state");
        QTest::newRow("disconnected") << IceConnectionState::Disconnected;
        QTest::newRow("failed") << IceConnectionState::Failed;
    }
    // Disconnected is handled just like Failed, with no waiting time for ICE to recover. Both rows
    // expect the same complete teardown.
    void iceLossEndsCall()
    {
        QFETCH(IceConnectionState, state);
        Rig rig;
        awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), true));
        rig.pc()->reportIceState(IceConnectionState::Connected);
        rig.pc()->reportRemoteStream({TrackKind::Audio});
        rig.platform.log.clear();
        rig.pc()->reportIceState(state);
        QCOMPARE(rig.service.callState(), CallState::Ended);
        QCOMPARE(rig.sent(), QStringList{QStringLiteral("send call-end to=%1").arg(kBob)});
        QVERIFY(rig.platform.log.contains(QStringLiteral("stop mic-1")));
        QVERIFY(rig.platform.log.contains(QStringLiteral("stop camera-1")));
        QVERIFY(rig.platform.log.contains(QStringLiteral("pc1 close")));
        // The remote id is cleared at the end, so later frames from kBob are ignored. The name and
        // call type are kept, so they can still be shown while the state is Ended.
        QVERIFY(!rig.service.remoteUserId());
        QCOMPARE(rig.service.remoteName(), QStringLiteral("Bob"));
        QCOMPARE(rig.service.callType(), CallType::Video);
        QVERIFY(!rig.service.isCaller());
        QVERIFY(!rig.service.isSpeakerOn());
        QVERIFY(!rig.service.remoteRenderer()->srcObject());
        // The full history must be on once and off once; a second release or a brief re-enable
        // would fail.
        QCOMPARE(rig.wake.changes, (QList<bool>{true, false}));
        QVERIFY(rig.screen.calls.last().startsWith(QStringLiteral("end ")));
    }

    // How each ending is told to the other side.
    void endings_data()
    {
        // The how column names either an engine method, the frame the peer sends, or onEnd for the
        // system screen. An ending that came from the peer expects an empty list, as it is not
        // echoed back.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("sent");
        const QString to = QStringLiteral(" to=") + kBob;
        QTest::newRow("hang up") << QStringLiteral("endCall") << QStringList{QStringLiteral("send call-end") + to};
        QTest::newRow("decline") << QStringLiteral("rejectCall") << QStringList{QStringLiteral("send call-reject") + to};
        QTest::newRow("peer hung up") << QStringLiteral("call-end") << QStringList();
        QTest::newRow("peer declined") << QStringLiteral("call-reject") << QStringList();
        // Declining on the system screen sends call-end, whereas rejectCall sends call-reject,
        // even though both act here on an unanswered incoming call.
        QTest::newRow("system screen") << QStringLiteral("onEnd") << QStringList{QStringLiteral("send call-end") + to};
    }
    // All rows start from an incoming call still ringing. The branches turn the row's text into
    // the matching action, and whatever is left is delivered as a frame from kBob.
    void endings()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, sent);
        Rig rig;
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(false));
        rig.platform.log.clear();
        if (how == QLatin1String("endCall"))
            rig.service.endCall();
        else if (how == QLatin1String("rejectCall"))
            rig.service.rejectCall();
        else if (how == QLatin1String("onEnd"))
            rig.screen.raise(SystemCallScreen::EventKind::Decline);
        else
            rig.signaling.deliverCall(how.toLatin1().constData(), kBob);
        QCOMPARE(rig.service.callState(), CallState::Ended);
        QCOMPARE(rig.sent(), sent);
    }

    // Idle one second after the end, unless a new call started in that second.
    void idleAfterOneSecond_data()
    {
        QTest::addColumn<bool>("newCall");
        QTest::newRow("nothing new") << false;
        QTest::newRow("new call within the second") << true;
    }
    // The call ends at 0 ms and a new one may start at 600. The clock then reaches 999 and finally
    // 1000, when the first call's delayed reset falls due; it must not touch the new call.
    void idleAfterOneSecond()
    {
        QFETCH(bool, newCall);
        Rig rig;
        awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), false));
        rig.service.endCall();
        QCOMPARE(rig.service.callState(), CallState::Ended);
        rig.clock.advance(600);
        if (newCall)
            awaitTask(rig.service.startCall(kCarol, QStringLiteral("Carol"), false));
        rig.clock.advance(399);
        QCOMPARE(rig.service.callState(), newCall ? CallState::Ringing : CallState::Ended);
        // Created just before the last millisecond, so it counts only the reset: one notification
        // when going Idle, none when a new call is running.
        QSignalSpy changed(&rig.service, &WebRTCService::changed);
        rig.clock.advance(1);
        QCOMPARE(rig.service.callState(), newCall ? CallState::Ringing : CallState::Idle);
        QCOMPARE(changed.count(), newCall ? 0 : 1);
    }

    // Capture or negotiation finishing after the end: the late stream is stopped, nothing is
    // sent, the ended call stays ended.
    void lateResultsDiscarded_data()
    {
        QTest::addColumn<QString>("held");
        QTest::newRow("capture") << QStringLiteral("capture");
        QTest::newRow("offer") << QStringLiteral("createOffer");
        QTest::newRow("local description") << QStringLiteral("setLocal");
    }
    // Stops startCall halfway at a chosen step, ends the call meanwhile, then lets the step
    // finish. The resumed coroutine must notice that its call is over.
    void lateResultsDiscarded()
    {
        QFETCH(QString, held);
        Rig rig;
        // Capture is held on the platform itself. The other steps belong to a connection that
        // doesn't exist yet, so they are registered for the next one created.
        rig.platform.holdCapture = held == QLatin1String("capture");
        if (!rig.platform.holdCapture)
            rig.platform.holdOnNew.insert(held);
        bool done = false;
        // startCall can't be awaited to its end here, since it stays suspended until the gate
        // opens. The lambda is a named local because its captures live in the closure, which must
        // outlive the suspended coroutine.
        auto start = [&]() -> QCoro::Task<> {
            co_await rig.service.startCall(kBob, QStringLiteral("Bob"), true);
            done = true;
        };
        auto task = start();
        // Confirms that the call really is waiting at the gate; otherwise endCall would come after
        // a finished start and the test would miss its case.
        QVERIFY(!done);
        QVERIFY(rig.platform.gate.closed);
        rig.service.endCall();
        // Copied before the log is cleared, so that the last check can still see that endCall sent
        // its call-end.
        const QStringList sentBefore = rig.sent();
        rig.platform.log.clear();
        rig.platform.gate.open();
        QTRY_VERIFY(done);
        QCOMPARE(rig.sent(), QStringList());
        QCOMPARE(rig.service.callState(), CallState::Ended);
        QVERIFY(!rig.service.localRenderer()->srcObject());
        // Late capture must log only the two stops, as the stream arrived after the teardown and
        // nobody else would release it. In the other rows at most one setLocal may show up.
        if (rig.platform.holdCapture)
            QCOMPARE(rig.platform.log, (QStringList{QStringLiteral("stop mic-1"), QStringLiteral("stop camera-1")}));
        else
            QVERIFY(rig.platform.entries(QStringLiteral("pc1 setLocal")).size() <= 1);
        QCOMPARE(sentBefore.last(), QStringLiteral("send call-end to=%1").arg(kBob));
    }

    void toggles()
    {
        Rig rig;
        awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), true));
        // Taken from the renderer while the call is up. The toggles switch the enabled flag on
        // these same tracks, so mute and camera can be checked apart from each other.
        const MediaStreamPtr local = rig.service.localRenderer()->srcObject();
        QVERIFY(local);
        QVERIFY(rig.service.isSpeakerOn());
        rig.service.toggleMute();
        QVERIFY(rig.service.isMuted());
        QVERIFY(!local->getAudioTracks().first()->enabled());
        QVERIFY(local->getVideoTracks().first()->enabled());
        rig.service.toggleCamera();
        QVERIFY(!local->getVideoTracks().first()->enabled());
        rig.service.toggleMute();
        QVERIFY(local->getAudioTracks().first()->enabled());

        // The camera is still toggled off at this point; switching between front and back works
        // all the same.
        awaitTask(rig.service.switchCamera());
        QVERIFY(!rig.service.isFrontCamera());
        QCOMPARE(rig.platform.entries(QStringLiteral("switchCamera")), QStringList{QStringLiteral("switchCamera camera-1")});

        // With the platform refusing the route, the flag still turns off and the error is only
        // logged. isSpeakerOn therefore tells what the user chose, not what the device did.
        rig.platform.speakerError = QStringLiteral("no route");
        awaitTask(rig.service.toggleSpeaker());
        QVERIFY(!rig.service.isSpeakerOn());
        QCOMPARE(rig.logs.count(QStringLiteral("[WebRTC] setSpeakerphoneOn error: no route")), 1);

        // The end resets the flags.
        rig.service.endCall();
        QVERIFY(!rig.service.isMuted());
        QVERIFY(!rig.service.isCameraOff());
        QVERIFY(rig.service.isFrontCamera());
    }

    // Without a camera track there is nothing to switch, so the flag stays on front, no change is
    // announced and the platform isn't called.
    void switchCameraInVoiceCallDoesNothing()
    {
        Rig rig;
        awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), false));
        QSignalSpy changed(&rig.service, &WebRTCService::changed);
        awaitTask(rig.service.switchCamera());
        QVERIFY(rig.service.isFrontCamera());
        QCOMPARE(changed.count(), 0);
        QVERIFY(rig.platform.entries(QStringLiteral("switchCamera")).isEmpty());
    }

    // The contact's name, else the first eight characters of the id.
    void displayNameRule_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("shown");
        QTest::newRow("contact") << kBob << QStringLiteral("Bobby");
        QTest::newRow("long id") << QStringLiteral("0123456789abcdef") << QStringLiteral("01234567");
        QTest::newRow("short id") << QStringLiteral("abc") << QStringLiteral("abc");
    }
    // The same name must reach both the engine and the system screen. "0123456789abcdef" is cut to
    // "01234567", while "abc" is shorter than eight and stays whole.
    void displayNameRule()
    {
        QFETCH(QString, caller);
        QFETCH(QString, shown);
        Rig rig;
        ChatUser bob;
        bob.id = kBob;
        bob.username = QStringLiteral("Bobby");
        bob.avatarUrl = QStringLiteral("/uploads/bob.png");
        rig.signaling.contacts.insert(kBob, bob);
        rig.signaling.deliverCall("call-invite", caller, invitePayload(false));
        QCOMPARE(rig.service.remoteName(), shown);
        QCOMPARE(QString::fromStdString(rig.screen.params.last().value("callerName", "")), shown);
        // Only a known contact has an avatar; for other callers it must be empty, not an empty
        // string.
        QCOMPARE(rig.service.remoteAvatarUrl(), caller == kBob ? bob.avatarUrl : std::nullopt);
        // answerCall gets only the id, so this checks that accepting doesn't replace the name
        // found when the invitation came.
        awaitTask(rig.service.answerCall(caller, false));
        QCOMPARE(rig.service.remoteName(), shown);
    }

    // No notification ever shows an incoming call with no name or the previous party's name:
    // the name is set before the ringing state is announced.
    void incomingCallAnnouncedWithName_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("first call") << QString();
        QTest::newRow("after a call from another") << QStringLiteral("ended");
        QTest::newRow("during a call with another") << QStringLiteral("connected");
    }
    void incomingCallAnnouncedWithName()
    {
        QFETCH(QString, before);
        Rig rig;
        ChatUser bob;
        bob.id = kBob;
        bob.username = QStringLiteral("Bobby");
        rig.signaling.contacts.insert(kBob, bob);
        if (!before.isEmpty()) {
            rig.incomingAccepted(kBob);
            rig.pc()->reportIceState(IceConnectionState::Connected);
            if (before == QLatin1String("ended")) {
                rig.service.endCall();
                rig.clock.advance(WebRTCService::kIdleAfterEndMs);
                QCOMPARE(rig.service.callState(), CallState::Idle);
            }
            // The previous name is still there even after the engine has gone back to Idle, so the
            // next invitation really could show it by mistake.
            QCOMPARE(rig.service.remoteName(), QStringLiteral("Bobby"));
        }
        QStringList announced;
        // Records direction, state and name at the moment of each notification; reading them after
        // the invitation would miss a wrong name that was soon corrected.
        connect(&rig.service, &WebRTCService::changed, this, [&] {
            announced.append(QStringLiteral("%1 %2 %3")
                                 .arg(nameOf(rig.service.callState()), rig.service.isCaller() ? "out" : "in",
                                      rig.service.remoteName().value_or(QStringLiteral("<none>"))));
        });
        rig.signaling.deliverCall("call-invite", kCarol, invitePayload(false));
        QVERIFY(!announced.isEmpty());
        // Each recorded line must match, not just the last. In the row with a running call, this
        // also means that its teardown must not be announced as a separate ended state.
        for (const QString &line : std::as_const(announced))
            QCOMPARE(line, QStringLiteral("ringing in carol-00"));
    }

    // Accept on the system screen answers only a call ringing for this side.
    void systemAccept_data()
    {
        QTest::addColumn<bool>("incoming");
        QTest::newRow("incoming ringing") << true;
        QTest::newRow("outgoing ringing") << false;
    }
    void systemAccept()
    {
        QFETCH(bool, incoming);
        Rig rig;
        if (incoming)
            rig.signaling.deliverCall("call-invite", kBob, invitePayload(true));
        else
            awaitTask(rig.service.startCall(kBob, QStringLiteral("Bob"), true));
        rig.platform.log.clear();
        rig.screen.raise(SystemCallScreen::EventKind::Accept);
        QTRY_COMPARE(rig.service.callState(), incoming ? CallState::Connecting : CallState::Ringing);
        // For an outgoing call, Accept must send nothing, since only the callee may accept it.
        QCOMPARE(rig.sent(), incoming ? QStringList{QStringLiteral("send call-accept to=%1").arg(kBob)} : QStringList());
        // The Accept event is raised without a call kind, so the camera request has to come from
        // the video flag of the invitation.
        if (incoming)
            QCOMPARE(rig.platform.mediaRequests.last().at("video").at("facingMode"), Json("user"));
    }

    // Bad frames are logged and change nothing.
    void badFramesIgnored()
    {
        Rig rig;
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(false));
        awaitTask(rig.service.answerCall(kBob, false));
        rig.platform.log.clear();
        // Three kinds of bad payload: a string in place of an object, an object without its
        // fields, and a field of the wrong type. They come from kBob, the remote party, so they
        // get past the sender check and reach the parser.
        rig.signaling.deliverWebrtc("offer", kBob, Json("not json"));
        rig.signaling.deliverWebrtc("answer", kBob, Json::object());
        rig.signaling.deliverWebrtc("ice-candidate", kBob, Json{{"candidate", 5}});
        QTRY_COMPARE(rig.logs.linesStartingWith(QStringLiteral("[WebRTC] Signal error: ")).size(), 3);
        QVERIFY(rig.platform.log.isEmpty());
        QCOMPARE(rig.service.callState(), CallState::Connecting);
        // An invitation with an unreadable payload rings as a voice call.
        rig.signaling.deliverCall("call-invite", kCarol, Json("{"));
        // Unlike the bad frames above, this one still takes effect: it falls back to voice and
        // replaces the call with kBob.
        QCOMPARE(rig.service.callType(), CallType::Audio);
        QCOMPARE(rig.service.remoteUserId(), kCarol);
    }

    // Only the first initialisation takes effect: each frame is handled once.
    void initializeOnce()
    {
        // Tries both another signalling object and the same one again. The first must not be
        // listened to, and the second must not be connected twice.
        Rig rig;
        FakeSignaling other(rig.platform.log);
        awaitTask(rig.service.initialize(other));
        awaitTask(rig.service.initialize(rig.signaling));
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(false));
        // One invitation clears the system screen once; a doubled connection would give two endAll
        // entries.
        QCOMPARE(rig.screen.calls.count(QStringLiteral("endAll")), 1);
        other.deliverCall("call-invite", kCarol, invitePayload(false));
        QCOMPARE(rig.service.remoteUserId(), kBob);
        // dispose stops listening.
        rig.service.dispose();
        rig.signaling.deliverCall("call-invite", kCarol, invitePayload(false));
        // Empty means two things: dispose let go of the call with kBob, and the invitation from
        // kCarol was not heard.
        QVERIFY(!rig.service.remoteUserId());
    }
};

// No window is needed, so the tests run without a display. There is still an application object
// with an event loop, which the QTRY checks and resumed coroutines rely on.
QTEST_GUILESS_MAIN(TstCallEngine)
#include "tst_call_engine.moc"
