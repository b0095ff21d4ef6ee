// CallKitService over a fake system call screen, and over the desktop one (which has none).
#include "fake_call_parts.h"

#include "core/logging.h"
#include "core/manual_clock.h"
#include "services/calls/callkit_service.h"

#include <QUuid>
#include "await_task.h"

#include <QtTest>

using Json = nlohmann::ordered_json;
using Kind = SystemCallScreen::EventKind;

namespace {


// The parameters as the system screen must get them (the id is filled in by the test).
Json expectedIncoming()
{
    Json android = Json::object();
    android["customNotification"] = true;
    android["showLogo"] = false;
    android["ringtone"] = "system_ringtone_default";
    android["backgroundColor"] = "#1A1A2E";
    android["actionColor"] = "#10B981";
    Json ios = Json::object();
    ios["handleType"] = "generic";
    ios["supportsVideo"] = true;
    ios["maxCallGroups"] = 1;
    ios["maxCallsPerGroup"] = 1;
    ios["audioSessionMode"] = "default";
    ios["audioSessionActive"] = true;
    Json p = Json::object();
    // ordered_json compares members in order, so the assignments here fix the order as well as the
    // values. The empty id holds the first place, and filling it in later does not move it.
    p["id"] = "";
    // These escapes spell 小明, the name the test passes in; acceptText and declineText below are
    // written the same way.
    p["callerName"] = "\u5c0f\u660e";
    p["appName"] = "Oskel";
    p["callKind"] = 0;
    p["ringingMs"] = 45000;
    p["acceptText"] = "\u63a5\u542c";
    p["declineText"] = "\u62d2\u7edd";
    p["android"] = android;
    p["ios"] = ios;
    return p;
}

// Shorter than the incoming set: no ringing time, no button texts and no android part. callKind is
// 1 here, although reportOutgoingCall is given no video flag.
Json expectedOutgoing()
{
    Json ios = Json::object();
    ios["handleType"] = "generic";
    ios["supportsVideo"] = true;
    Json p = Json::object();
    p["id"] = "";
    p["callerName"] = "Bob";
    p["appName"] = "Oskel";
    p["callKind"] = 1;
    p["ios"] = ios;
    return p;
}

// The clock and the screen stand before the service because members are built in this order and
// the service is constructed from both. They also outlive it, being destroyed after it.
struct Rig
{
    ManualClock clock;
    FakeCallScreen screen;
    CallKitService callKit{screen, clock};
    LogCapture logs;
    int accepts = 0;
    int ends = 0;

    Rig()
    {
        awaitTask(callKit.init());
        // The handlers capture this, so a Rig has to stay where it was built; the tests keep it as
        // a local variable.
        callKit.onAccept = [this] { ++accepts; };
        callKit.onEnd = [this] { ++ends; };
    }
};

} // namespace

class TstCallKit : public QObject
{
    Q_OBJECT

private slots:
    void incomingCallParameters_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("voice") << false;
        QTest::newRow("video") << true;
    }
    void incomingCallParameters()
    {
        QFETCH(bool, video);
        Rig rig;
        awaitTask(rig.callKit.reportIncomingCall(QStringLiteral("小明"), video));
        // Exactly two calls reach the screen: first endAll, which clears whatever was still
        // showing, then the new call.
        QCOMPARE(rig.screen.calls.size(), 2);
        QCOMPARE(rig.screen.calls.first(), QStringLiteral("endAll"));
        const Json p = rig.screen.params.first();
        const QString id = QString::fromStdString(p.at("id").get<std::string>());
        QCOMPARE(rig.callKit.currentCallId(), id);
        // The id must be a random UUID, and the one handed to the screen must be the service's
        // current id, since later reports refer to the call by it.
        QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
        Json expected = expectedIncoming();
        expected["id"] = id.toStdString();
        // The expected set is written for a voice call, kind 0; the video row changes it to 1.
        expected["callKind"] = video ? 1 : 0;
        QCOMPARE(p, expected);
        QVERIFY(rig.logs.count(QStringLiteral("[CallKit] Reported incoming call from 小明")) == 1);
    }

    void outgoingCallParameters()
    {
        Rig rig;
        awaitTask(rig.callKit.reportOutgoingCall(QStringLiteral("Bob")));
        const Json p = rig.screen.params.first();
        Json expected = expectedOutgoing();
        // The id is random, so it is taken from the actual parameters and the comparison covers
        // all the rest. The connected check below then shows that the same id is used again.
        expected["id"] = p.at("id");
        QCOMPARE(p, expected);
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Reported outgoing call to Bob")), 1);
        awaitTask(rig.callKit.reportCallConnected());
        QCOMPARE(rig.screen.calls.last(), QStringLiteral("connected ") + QString::fromStdString(p.at("id")));
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Call connected")), 1);
    }

    // A second incoming call ends every system call first and gets a new id.
    void secondIncomingCall()
    {
        Rig rig;
        awaitTask(rig.callKit.reportIncomingCall(QStringLiteral("A"), false));
        const auto first = rig.callKit.currentCallId();
        awaitTask(rig.callKit.reportIncomingCall(QStringLiteral("B"), false));
        // The first report left entries 0 and 1, so entry 2 is the first thing the second report
        // did.
        QCOMPARE(rig.screen.calls.mid(2, 1), QStringList{QStringLiteral("endAll")});
        QVERIFY(rig.callKit.currentCallId() && rig.callKit.currentCallId() != first);
        // Copied before the call ends, because reportCallEnded clears the current id.
        const QString second = *rig.callKit.currentCallId();
        awaitTask(rig.callKit.reportCallEnded());
        QCOMPARE(rig.screen.calls.last(), QStringLiteral("end ") + second);
        QVERIFY(!rig.callKit.currentCallId());
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Reported call ended")), 1);
    }

    // After the user answers in the application, the system screen's events of the next second
    // do not end the call; later ones do. Accept always gets through.
    void suppressWindow_data()
    {
        // The three kinds behave alike and differ only in the word that is logged.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("word");
        QTest::newRow("ended") << Kind::Ended << QStringLiteral("ended");
        QTest::newRow("declined") << Kind::Decline << QStringLiteral("declined");
        QTest::newRow("timeout") << Kind::Timeout << QStringLiteral("timeout");
    }
    void suppressWindow()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, word);
        Rig rig;
        // No call was reported or dismissed yet, so no window is open and the event reaches onEnd
        // at once.
        rig.screen.raise(kind);
        QCOMPARE(rig.ends, 1);
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Call %1 (suppress=false)").arg(word)), 1);

        awaitTask(rig.callKit.reportIncomingCall(QStringLiteral("A"), true));
        const QString id = *rig.callKit.currentCallId();
        // Dismissing ends the system's call and forgets its id, but opens the window: the screen's
        // own event about that ending must not hang up the call just answered.
        awaitTask(rig.callKit.dismissIncomingNotification());
        QCOMPARE(rig.screen.calls.last(), QStringLiteral("end ") + id);
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Dismissed incoming notification (suppressed)")), 1);
        QVERIFY(!rig.callKit.currentCallId());
        QVERIFY(rig.callKit.suppressEvents());

        // 999 ms after the dismissal is still inside the window. The event is logged with
        // suppress=true, and ends stays at 1.
        rig.clock.advance(999);
        rig.screen.raise(kind);
        QCOMPARE(rig.ends, 1);
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Call %1 (suppress=true)").arg(word)), 1);
        rig.screen.raise(Kind::Accept);
        QCOMPARE(rig.accepts, 1);
        QCOMPARE(rig.logs.count(QStringLiteral("[CallKit] Call accepted")), 1);

        // This makes 1000 ms in all. The window is already closed at that moment, so the next
        // event counts and ends goes to 2.
        rig.clock.advance(1);
        QVERIFY(!rig.callKit.suppressEvents());
        rig.screen.raise(kind);
        QCOMPARE(rig.ends, 2);
        // An event of any other kind ends nothing, even with the window closed.
        rig.screen.raise(Kind::Other);
        QCOMPARE(rig.ends, 2);
    }

    // The desktop has no system screen: every report logs its error and nothing throws.
    void desktopScreen()
    {
        ManualClock clock;
        DesktopCallScreen screen;
        CallKitService callKit(screen, clock);
        LogCapture logs;
        awaitTask(callKit.init());
        // A second init does nothing more, which the single log line below shows.
        awaitTask(callKit.init());
        QCOMPARE(logs.count(QStringLiteral("[CallKit] Initialized")), 1);
        // The report fails, yet the call id stays set: the next two reports log an error instead
        // of returning silently, as they do without a current call.
        awaitTask(callKit.reportIncomingCall(QStringLiteral("A"), false));
        awaitTask(callKit.reportCallConnected());
        awaitTask(callKit.dismissIncomingNotification());
        awaitTask(callKit.reportOutgoingCall(QStringLiteral("B")));
        awaitTask(callKit.reportCallEnded());
        const QString why = QStringLiteral("this desktop has no system call screen");
        // The whole log is compared, so the order of the lines and the absence of further ones are
        // checked too.
        QCOMPARE(logs.lines(), (QStringList{
                                   QStringLiteral("[CallKit] Initialized"),
                                   QStringLiteral("[CallKit] reportIncomingCall error: ") + why,
                                   QStringLiteral("[CallKit] reportCallConnected error: ") + why,
                                   QStringLiteral("[CallKit] dismissIncoming error: ") + why,
                                   QStringLiteral("[CallKit] reportOutgoingCall error: ") + why,
                                   QStringLiteral("[CallKit] reportCallEnded error: ") + why,
                               }));
        // reportCallEnded clears the id even though the screen refused, so a failed ending leaves
        // no stale call behind.
        QVERIFY(!callKit.currentCallId());
        // Without a current call these report nothing at all.
        logs.clear();
        // With no current id these three return before they reach the screen; otherwise each would
        // log its error again.
        awaitTask(callKit.reportCallConnected());
        awaitTask(callKit.reportCallEnded());
        awaitTask(callKit.dismissIncomingNotification());
        QVERIFY(logs.lines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstCallKit)
#include "tst_call_callkit.moc"
