// Calls end to end on the desktop client: the real screens (Main.qml) over a real engine on
// an X display, against an oskel-cli peer and an oskel-server process on loopback, with test
// media sources. The peer calls the desktop, the call screen appears and is accepted, the
// remote video shows a moving picture; then the desktop calls the peer and hangs up.
// With OSKEL_CALL_SHOTS set, the window is also saved there at each step.
#include "call_cli_helpers.h"
#include "desktop_client.h"

#include "services/calls/webrtc_service.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OskelPlugin)

using namespace clitest;
using namespace desktoptest;

class TstCallDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void peerCallsTheDesktopThenTheDesktopCallsThePeer();
    void cleanupTestCase();

private:
    void shot(const QString &name);

    std::unique_ptr<CliServer> m_server;
    std::unique_ptr<CliClient> m_alice; // the desktop's account
    std::unique_ptr<CliClient> m_bob;   // the CLI peer
    DesktopClient m_desktop;
    QQuickWindow *m_window = nullptr;
    OskelApp *m_root = nullptr;
};

void TstCallDesktop::initTestCase()
{
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
    // The sanitizer options are this process's: the server and the peer run as in tst_call_cli.
    qunsetenv("ASAN_OPTIONS");
    m_server = std::make_unique<CliServer>();
    QVERIFY(m_server->start());
    m_alice = std::make_unique<CliClient>(*m_server, QStringLiteral("alice"));
    m_bob = std::make_unique<CliClient>(*m_server, QStringLiteral("bob"));
    QVERIFY(m_alice->registerAccount());
    QVERIFY(m_bob->registerAccount());
    pinToLoopback(*m_alice);
    pinToLoopback(*m_bob);
    QCOMPARE(m_alice->run({QStringLiteral("add-contact"), QStringLiteral("bob")}).exitCode, 0);
    QCOMPARE(m_bob->run({QStringLiteral("add-contact"), QStringLiteral("alice")}).exitCode, 0);

    // The desktop client on alice's profile: its stored session logs it in.
    m_desktop.open(*m_alice, *m_server, false);
    m_window = m_desktop.window;
    m_root = m_desktop.root.get();
}

void TstCallDesktop::cleanupTestCase()
{
    m_desktop.close();
    m_bob.reset();
    m_alice.reset();
    m_server.reset();
}

void TstCallDesktop::shot(const QString &name)
{
    m_desktop.shot(qEnvironmentVariable("OSKEL_CALL_SHOTS"), name);
}

void TstCallDesktop::peerCallsTheDesktopThenTheDesktopCallsThePeer()
{
    WebRTCService &engine = *m_desktop.calls->engine();
    auto bob = m_bob->shell();
    QVERIFY(bob->waitForEvent("connected"));

    // The peer calls: the call screen appears on its own, over the open conversation.
    QMetaObject::invokeMethod(m_root->navigator(), "openConversation", Q_ARG(QString, m_bob->id()), Q_ARG(bool, false));
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("voiceCallButton")), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    shot(QStringLiteral("chat-call-buttons"));
    QVERIFY(bob->command(QStringLiteral("call %1 --video").arg(m_alice->id())).value("ok", false));
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("acceptButton")), kUiWaitMs);
    QCOMPARE(m_root->navigator()->topName(), QStringLiteral("/call"));
    QVERIFY(m_root->callScreenVisible());
    QCOMPARE(visibleItem(m_window, QStringLiteral("callName"))->property("text").toString(), QStringLiteral("bob"));
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    shot(QStringLiteral("call-incoming"));

    click(m_window, visibleItem(m_window, QStringLiteral("acceptButton")));
    QTRY_COMPARE_WITH_TIMEOUT(engine.callState(), CallState::Connected, kUiWaitMs);
    QVERIFY(bob->waitForEvent("call", inState("connected")));

    // The remote video moves: two grabs some frames apart differ, and neither is black.
    QQuickItem *remote = visibleItem(m_window, QStringLiteral("remoteVideo"));
    QVERIFY(remote);
    VideoRenderer *renderer = engine.remoteRenderer();
    QTRY_VERIFY_WITH_TIMEOUT(renderer->framesRendered() > 10, kUiWaitMs);
    const QImage first = grab(remote);
    const quint64 at = renderer->framesRendered();
    QTRY_VERIFY_WITH_TIMEOUT(renderer->framesRendered() > at + 15, kUiWaitMs);
    const QImage second = grab(remote);
    QVERIFY(!first.isNull() && !second.isNull());
    QVERIFY2(litShare(first) > 0.001, qPrintable(QString::number(litShare(first))));
    QVERIFY2(litShare(second) > 0.001, qPrintable(QString::number(litShare(second))));
    QVERIFY(first != second);
    if (const QString dir = qEnvironmentVariable("OSKEL_CALL_SHOTS"); !dir.isEmpty()) {
        first.save(dir + QStringLiteral("/remote-video-1.png"));
        second.save(dir + QStringLiteral("/remote-video-2.png"));
    }
    shot(QStringLiteral("call-video"));

    // Back to the conversation (Escape): the banner takes over; a click on it brings the call back.
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("bannerTile")), kUiWaitMs);
    QVERIFY(!m_root->callScreenVisible());
    QTRY_COMPARE_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("bannerTile"))->y(), 8.0, kUiWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("bannerState"))->property("text").toString(),
                              QStringLiteral("通话中 · 00:01"), kUiWaitMs);
    shot(QStringLiteral("call-banner"));
    click(m_window, visibleItem(m_window, QStringLiteral("bannerArea")));
    QTRY_VERIFY_WITH_TIMEOUT(m_root->callScreenVisible(), kUiWaitMs);

    // The desktop hangs up: "通话已结束", then the call screen closes back to the conversation.
    click(m_window, visibleItem(m_window, QStringLiteral("hangUpButton")));
    QTRY_COMPARE_WITH_TIMEOUT(engine.callState(), CallState::Ended, 5000);
    QVERIFY(bob->waitForEvent("call", inState("ended")));
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("endedText")), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_root->callScreenVisible(), kUiWaitMs);
    QCOMPARE(m_root->navigator()->topName(), QStringLiteral("/chat"));
    QTRY_COMPARE_WITH_TIMEOUT(engine.callState(), CallState::Idle, kUiWaitMs);

    // The desktop calls the peer by voice from the conversation's header.
    const qsizetype mark = bob->mark();
    click(m_window, visibleItem(m_window, QStringLiteral("voiceCallButton")));
    QTRY_VERIFY_WITH_TIMEOUT(m_root->callScreenVisible(), kUiWaitMs);
    QVERIFY(bob->waitForEvent("call", inState("ringing"), mark));
    QTRY_COMPARE_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("callStatus"))->property("text").toString(),
                              QStringLiteral("呼叫中..."), kUiWaitMs);
    QVERIFY(bob->command(QStringLiteral("answer")).value("ok", false));
    QTRY_COMPARE_WITH_TIMEOUT(engine.callState(), CallState::Connected, kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("voiceDuration")), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(m_window), kUiWaitMs);
    shot(QStringLiteral("call-voice"));
    click(m_window, visibleItem(m_window, QStringLiteral("hangUpButton")));
    QVERIFY(bob->waitForEvent("call", inState("ended"), mark));
    QTRY_VERIFY_WITH_TIMEOUT(!m_root->callScreenVisible(), kUiWaitMs);
    QCOMPARE(bob->finish(), 0);
}

QTEST_MAIN(TstCallDesktop)
#include "tst_call_desktop.moc"
