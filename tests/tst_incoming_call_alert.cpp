// The incoming-call alert against the call engine on a scripted WebRTC layer and fake
// signalling: the window brought forward, the caller's notification and the ring, and each way
// the ringing ends; the desktop half on a real window; the ring tone played with GStreamer.
#include "scripted_call_engine.h"

#include "core/logging.h"
#include "core/manual_clock.h"
#include "platform/notifications/desktop_notifier.h"
#include "platform/ring_tone.h"
#include "services/calls/callkit_service.h"
#include "services/calls/webrtc_service.h"
#include "widgets/incoming_call_alert.h"
#include "widgets/window_manager.h"

#include <QDBusConnection>
#include <QTemporaryFile>
#include <QWindow>
#include "await_task.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

const QString kBob = QStringLiteral("bob-0001-user");
const QString kCarol = QStringLiteral("carol-002-user");

Json invitePayload(bool video)
{
    Json p = Json::object();
    p["video"] = video;
    return p;
}

// Every action of the alert, in order.
struct Recorder final : CallAlertDesktop, Ringer
{
    QStringList log;
    void bringForward() override { log.append(QStringLiteral("forward")); }
    void showNotice(const QString &title, const QString &body) override { log.append(QStringLiteral("notice %1: %2").arg(title, body)); }
    void closeNotice() override { log.append(QStringLiteral("close notice")); }
    void start() override { log.append(QStringLiteral("ring")); }
    void stop() override { log.append(QStringLiteral("ring stop")); }
};

struct Rig : ScriptedCallEngine
{
    WebRTCService &service = engine;
    Recorder desktop;
    IncomingCallAlert alert{service, desktop, desktop};

    Rig()
    {
        ChatUser bob;
        bob.id = kBob;
        bob.username = QStringLiteral("Bobby");
        signaling.contacts.insert(kBob, bob);
        awaitTask(service.initialize(signaling));
    }
};

const QStringList kAlerted = {QStringLiteral("forward"), QStringLiteral("notice Bobby: 来电"), QStringLiteral("ring")};
const QStringList kFinished = {QStringLiteral("ring stop"), QStringLiteral("close notice")};

} // namespace

class TstIncomingCallAlert : public QObject
{
    Q_OBJECT

private slots:
    // An invitation alerts once; every way the ringing ends stops the ring and takes the
    // notification away, once.
    void ringingEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("answered") << QStringLiteral("answer");
        QTest::newRow("rejected") << QStringLiteral("reject");
        QTest::newRow("caller hangs up") << QStringLiteral("call-end");
        QTest::newRow("ended (system time-out)") << QStringLiteral("end");
    }
    void ringingEnds()
    {
        QFETCH(QString, how);
        Rig rig;
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(true));
        // The offer while ringing is a further notification: nothing more happens.
        rig.signaling.deliverWebrtc("offer", kBob, SessionDescription{QStringLiteral("o"), QStringLiteral("offer")}.toJson());
        QCOMPARE(rig.desktop.log, kAlerted);
        QVERIFY(rig.alert.isAlerting());
        if (how == QLatin1String("answer"))
            awaitTask(rig.service.answerCall(kBob, true));
        else if (how == QLatin1String("reject"))
            rig.service.rejectCall();
        else if (how == QLatin1String("call-end"))
            rig.signaling.deliverCall("call-end", kBob);
        else
            rig.service.endCall();
        QCOMPARE(rig.desktop.log, kAlerted + kFinished);
        QVERIFY(!rig.alert.isAlerting());
        // The rest of the call and its end alert nothing.
        if (rig.platform.last())
            rig.platform.last()->reportIceState(IceConnectionState::Connected);
        rig.service.endCall();
        rig.clock.advance(WebRTCService::kIdleAfterEndMs);
        QCOMPARE(rig.desktop.log, kAlerted + kFinished);
    }

    // Calls this side places never alert; a second invitation while one rings names the new
    // caller without starting the ring again.
    void onlyIncomingCallsAlert()
    {
        Rig rig;
        awaitTask(rig.service.startCall(kBob, QStringLiteral("Bobby"), false));
        rig.signaling.deliverCall("call-accept", kBob);
        QVERIFY(rig.desktop.log.isEmpty());
        rig.signaling.deliverCall("call-invite", kBob, invitePayload(false));
        rig.signaling.deliverCall("call-invite", kCarol, invitePayload(false));
        const QStringList renamed = {QStringLiteral("forward"), QStringLiteral("notice carol-00: 来电")};
        QCOMPARE(rig.desktop.log, kAlerted + renamed);
        rig.signaling.deliverCall("call-end", kCarol);
        QCOMPARE(rig.desktop.log.mid(5), kFinished);
    }

    // The desktop half: a window hidden in the tray or minimised is shown again.
    void windowComesForward_data()
    {
        QTest::addColumn<bool>("minimized");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }
    void windowComesForward()
    {
        QFETCH(bool, minimized);
        QWindow window;
        WindowManager manager(window);
        DesktopNotifier notifier(QDBusConnection(QStringLiteral("no bus")), QStringLiteral("Tavrin"), QStringLiteral("oskel"));
        WindowCallAlertDesktop desktop(manager, notifier);
        if (minimized) {
            window.showMinimized();
            QTRY_VERIFY(window.windowStates() & Qt::WindowMinimized);
        }
        QVERIFY(minimized == window.isVisible());
        LogCapture logs;
        desktop.bringForward();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        // Without a notification service the notice is only a log line.
        desktop.showNotice(QStringLiteral("Bobby"), IncomingCallAlert::kNoticeBody);
        desktop.closeNotice();
        QVERIFY(window.isVisible());
    }

    // The ring plays in a loop until stopped; a sound that cannot be played logs one line and
    // leaves the ring stopped.
    void ringTone_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("failure");
        QTest::newRow("the asset") << RingTone::kResource << QString();
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/ring.mp3") << QStringLiteral("cannot read");
        QTest::newRow("not a sound") << QStringLiteral("garbage") << QStringLiteral("");
    }
    void ringTone()
    {
        QFETCH(QString, source);
        QFETCH(QString, failure);
        QTemporaryFile garbage;
        if (source == QLatin1String("garbage")) {
            QVERIFY(garbage.open());
            garbage.write(QByteArray(4096, 'x'));
            garbage.close();
            source = garbage.fileName();
        }
        LogCapture logs;
        RingTone ring(source, true);
        ring.start();
        if (source == RingTone::kResource) {
            QVERIFY(ring.isPlaying());
            QTRY_VERIFY_WITH_TIMEOUT(ring.rounds() >= 2, 15'000);
            ring.stop();
            QVERIFY(!ring.isPlaying());
            QVERIFY(logs.linesStartingWith(QStringLiteral("[Ring]")).isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!ring.isPlaying(), 5'000);
        const QStringList lines = logs.linesStartingWith(QStringLiteral("[Ring] Cannot play the ring tone: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(failure), qPrintable(lines.first()));
        ring.stop();
        QCOMPARE(logs.linesStartingWith(QStringLiteral("[Ring]")).size(), 1);
    }
};

QTEST_MAIN(TstIncomingCallAlert)
#include "tst_incoming_call_alert.moc"
