// The logic of the call screen, the call banner, the home screen's incoming-call watch and the
// chat screen's call buttons, over the call engine with a scripted WebRTC layer and a manual
// clock.
#include "call_rig.h"

#include "screens/call_banner_controller.h"
#include "screens/call_controller.h"
#include "screens/call_texts.h"
#include "screens/incoming_call_watch.h"

#include <QSignalSpy>
#include <QtTest>

class TstCallScreens : public QObject
{
    Q_OBJECT

private slots:
    void durationFormat_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00:00";
        QTest::newRow("under a minute") << 59 << "00:59";
        QTest::newRow("75 s") << 75 << "01:15";
        QTest::newRow("minutes not wrapped at 60") << 3725 << "62:05";
        QTest::newRow("three-digit minutes") << 6000 << "100:00";
    }
    void durationFormat()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(CallTexts::duration(seconds), text);
    }

    // Incoming view; after accept "连接中..." for a voice call, then "通话中" with a running
    // duration once connected.
    void incomingAcceptedThenConnected()
    {
        CallRig rig;
        CallController screen(rig.engine, rig.clock, CallRig::kFileBase);
        rig.ring(CallRig::kBob, false);
        QCOMPARE(screen.view(), "incoming");
        QCOMPARE(screen.displayName(), "bob");
        QCOMPARE(screen.initial(), "B");
        QCOMPARE(screen.avatarUrl(), CallRig::kFileBase + "/uploads/bob.png");

        screen.accept();
        QTRY_COMPARE(rig.engine.callState(), CallState::Connecting);
        QCOMPARE(screen.view(), "voice");
        QCOMPARE(screen.statusText(), "连接中...");
        QVERIFY(!screen.durationShown());
        rig.clock.advance(3000);
        QCOMPARE(screen.seconds(), 0); // no counting before the connection

        rig.iceConnected();
        QCOMPARE(screen.statusText(), "通话中");
        QVERIFY(screen.durationShown());
        QCOMPARE(screen.durationText(), "00:00");
        rig.clock.advance(62'000);
        QCOMPARE(screen.durationText(), "01:02");
    }

    // Hanging up shows "通话已结束" with the name for 800 ms, then the screen closes (once,
    // although the engine goes on to idle).
    void hangUpShowsTheEndedViewThenCloses()
    {
        CallRig rig;
        rig.dial(QStringLiteral("bob"), false);
        rig.connectCall();
        CallController screen(rig.engine, rig.clock, CallRig::kFileBase);
        QSignalSpy close(&screen, &CallController::closeRequested);
        rig.clock.advance(2000);
        screen.hangUp();
        QCOMPARE(screen.view(), "ended");
        QCOMPARE(screen.displayName(), "bob");
        rig.clock.advance(CallController::kCloseDelayMs - 1);
        QCOMPARE(close.count(), 0);
        rig.clock.advance(1);
        QCOMPARE(close.count(), 1);
        rig.clock.advance(5000);
        QCOMPARE(close.count(), 1);
        QCOMPARE(screen.durationText(), "00:02"); // the ticker stopped at the end
    }

    // A call screen opened on a connected call (the banner's tap) counts from 0 at once.
    void reopenedScreenCountsFromZero()
    {
        CallRig rig;
        rig.dial(QStringLiteral("bob"), false);
        rig.connectCall();
        rig.clock.advance(30'000);
        CallController screen(rig.engine, rig.clock, CallRig::kFileBase);
        QCOMPARE(screen.durationText(), "00:00");
        rig.clock.advance(1000);
        QCOMPARE(screen.durationText(), "00:01");
    }

    // Which view each moment of a call shows, and the voice status line.
    void views_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("status");
        QTest::newRow("incoming voice") << false << false << false << "incoming" << "呼叫中...";
        QTest::newRow("incoming video") << false << true << false << "incoming" << "呼叫中...";
        QTest::newRow("outgoing voice ringing") << true << false << false << "voice" << "呼叫中...";
        QTest::newRow("outgoing video ringing") << true << true << false << "video" << "呼叫中...";
        QTest::newRow("outgoing video connected") << true << true << true << "video" << "通话中";
    }
    void views()
    {
        QFETCH(bool, outgoing);
        QFETCH(bool, video);
        QFETCH(bool, connected);
        CallRig rig;
        CallController screen(rig.engine, rig.clock, CallRig::kFileBase);
        QCOMPARE(screen.view(), "ended"); // no call
        if (outgoing)
            rig.dial(QStringLiteral("bob"), video);
        else
            rig.ring(CallRig::kBob, video);
        if (connected)
            rig.connectCall();
        QTEST(screen.view(), "view");
        QTEST(screen.statusText(), "status");
        QCOMPARE(screen.isVideo(), video);
    }

    // "未知用户" while the name is absent; "?" as the letter of an empty name.
    void namesAndLetters()
    {
        CallRig rig;
        CallController screen(rig.engine, rig.clock, CallRig::kFileBase);
        QCOMPARE(screen.displayName(), "未知用户");
        rig.dial(QString(), false);
        QCOMPARE(screen.displayName(), "");
        QCOMPARE(screen.initial(), "?");
        QCOMPARE(screen.avatarUrl(), CallRig::kFileBase + "/uploads/bob.png");
    }

    // The controls' labels and active states follow the engine, and the buttons reach it.
    void controls()
    {
        CallRig rig;
        rig.dial(QStringLiteral("bob"), true);
        rig.connectCall();
        CallController screen(rig.engine, rig.clock, CallRig::kFileBase);
        QCOMPARE(screen.muteLabel(), "静音");
        QCOMPARE(screen.cameraLabel(), "关闭摄像头");
        QVERIFY(screen.mirrorLocal());
        screen.toggleMute();
        screen.toggleCamera();
        QVERIFY(screen.muted());
        QVERIFY(screen.cameraOff());
        QCOMPARE(screen.muteLabel(), "取消静音");
        QCOMPARE(screen.cameraLabel(), "开启摄像头");
        const bool speaker = screen.speakerOn();
        screen.toggleSpeaker();
        QTRY_COMPARE(screen.speakerOn(), !speaker);
        screen.switchCamera();
        QTRY_VERIFY(!screen.mirrorLocal());
    }

    // Shown exactly while ringing, connecting or connected and the call screen is not visible;
    // the counter starts at 0 each time the banner shows.
    void bannerShowsAndCounts()
    {
        CallRig rig;
        CallBannerController banner(rig.engine, rig.clock);
        QSignalSpy shown(&banner, &CallBannerController::shownChanged);
        QVERIFY(!banner.shown());

        rig.ring(CallRig::kBob, false);
        QVERIFY(banner.shown());
        QCOMPARE(banner.stateLabel(), "呼叫中...");
        QCOMPARE(banner.title(), "bob");
        QVERIFY(!banner.isVideo());

        rig.engine.answerCall(CallRig::kBob, false);
        QTRY_COMPARE(banner.stateLabel(), "连接中...");
        rig.iceConnected();
        QCOMPARE(banner.stateLabel(), "通话中 · 00:00");
        rig.clock.advance(7000);
        QCOMPARE(banner.stateLabel(), "通话中 · 00:07");

        banner.setCallScreenVisible(true);
        QVERIFY(!banner.shown());
        QCOMPARE(banner.seconds(), 0);
        rig.clock.advance(3000);
        QCOMPARE(banner.seconds(), 0);
        banner.setCallScreenVisible(false);
        QCOMPARE(banner.stateLabel(), "通话中 · 00:00");
        rig.clock.advance(1000);
        QCOMPARE(banner.stateLabel(), "通话中 · 00:01");

        rig.remoteEnd();
        QVERIFY(!banner.shown());
        QCOMPARE(shown.count(), 4);
        QCOMPARE(banner.stateLabel(), "");
    }

    void bannerTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("named") << "Carol" << "Carol";
        QTest::newRow("empty") << "" << "通话中";
    }
    void bannerTitle()
    {
        QFETCH(QString, name);
        CallRig rig;
        CallBannerController banner(rig.engine, rig.clock);
        QCOMPARE(banner.title(), "通话中"); // absent
        rig.dial(name, true);
        QTEST(banner.title(), "title");
        QVERIFY(banner.isVideo());
    }

    // The home screen's watch: nothing before it starts; a ringing incoming call opens the call
    // screen once while that screen is up, again after it closed; outgoing calls open nothing.
    void incomingWatch()
    {
        CallRig rig;
        IncomingCallWatch watch(rig.engine, nullptr);
        QSignalSpy open(&watch, &IncomingCallWatch::openCallScreen);
        rig.ring(CallRig::kBob, false);
        QCOMPARE(open.count(), 0);
        rig.reset();

        watch.start();
        QTRY_VERIFY(watch.watching());
        rig.ring(CallRig::kBob, false);
        QCOMPARE(open.count(), 1);
        QVERIFY(watch.callScreenShown());
        rig.ring(CallRig::kBob, true); // a second ringing notification
        QCOMPARE(open.count(), 1);

        rig.reset();
        watch.setCallScreenShown(false);
        rig.dial(QStringLiteral("bob"), false);
        QCOMPARE(open.count(), 1);
        rig.reset();
        rig.ring(CallRig::kBob, false);
        QCOMPARE(open.count(), 2);
    }

    // A refused microphone starts no call; for video a refused camera too.
    void startCallPermissions_data()
    {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("notice");
        QTest::newRow("voice, no microphone") << false << true << false << "需要麦克风权限进行通话";
        QTest::newRow("video, neither") << false << false << true << "需要麦克风权限进行通话";
        QTest::newRow("video, no camera") << true << false << true << "需要摄像头权限进行视频通话";
        QTest::newRow("voice, no camera") << true << false << false << "";
        QTest::newRow("video, both") << true << true << true << "";
    }
    void startCallPermissions()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, camera);
        QFETCH(bool, video);
        QFETCH(QString, notice);
        CallRig rig;
        rig.setDevices(microphone, camera);
        QCOMPARE(rig.hub.startCall(CallRig::kBob, QStringLiteral("bob"), video), notice);
        if (notice.isEmpty()) {
            QCOMPARE(rig.engine.callState(), CallState::Ringing);
            QVERIFY(rig.engine.isCaller());
            QCOMPARE(rig.engine.callType(), video ? CallType::Video : CallType::Audio);
            QCOMPARE(rig.engine.remoteName(), QStringLiteral("bob"));
        } else {
            QCOMPARE(rig.engine.callState(), CallState::Idle);
            QVERIFY(rig.signaling.sent.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TstCallScreens)
#include "tst_call_screens.moc"
