// Calls end to end on the desktop client: the real screens (Main.qml) over a real engine on
// an X display, against an oskel-cli peer and an oskel-server process on loopback, with test
// media sources. The peer calls the desktop, the call screen appears and is accepted, the
// remote video shows a moving picture; then the desktop calls the peer and hangs up.
// With OSKEL_CALL_SHOTS set, the window is also saved there at each step.
#include "call_cli_helpers.h"

#include "core/app_constants.h"
#include "core/profile.h"
#include "oskel_app.h"
#include "screens/desktop_calls.h"
#include "screens/theme_controller.h"
#include "services/calls/webrtc_service.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OskelPlugin)

using namespace clitest;

namespace {

constexpr int kUiWaitMs = 30'000;

// The first item of that name in the visual tree, only among visible ones when asked (screens
// being torn down may still hold an invisible one).
QQuickItem *itemNamed(QQuickItem *under, const QString &name, bool visibleOnly)
{
    if (visibleOnly && (!under->isVisible() || under->opacity() <= 0))
        return nullptr;
    if (under->objectName() == name)
        return under;
    const auto children = under->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = itemNamed(child, name, visibleOnly))
            return found;
    return nullptr;
}

QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    return itemNamed(window->contentItem(), name, false);
}

QQuickItem *visibleItem(QQuickWindow *window, const QString &name)
{
    return itemNamed(window->contentItem(), name, true);
}

QQuickItem *findItem(QQuickWindow *window, const QString &name);

// A click once the navigator's transitions are over (a busy StackView takes no input).
void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QQuickItem *stack = findItem(window, QStringLiteral("stack"));
    QTRY_VERIFY_WITH_TIMEOUT(!stack->property("busy").toBool(), kUiWaitMs);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint(), 20);
}

QImage grab(QQuickItem *item)
{
    const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
    if (!result)
        return {};
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    QDeadlineTimer deadline(kUiWaitMs);
    while (!ready && !deadline.hasExpired())
        QTest::qWait(20);
    return ready ? result->image() : QImage();
}

// The share of pixels that are not near black (the test camera's ball moves on black).
double litShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    qint64 lit = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            lit += qGray(image.pixel(x, y)) > 40;
    return double(lit) / double(((image.height() + 3) / 4) * ((image.width() + 3) / 4));
}

} // namespace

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
    std::unique_ptr<ClientServices> m_services;
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<DesktopCalls> m_calls;
    std::unique_ptr<OskelApp> m_root;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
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
    QStringList args{QStringLiteral("--profile"), m_alice->profile(), QStringLiteral("--server"), m_server->address()};
    const Profile profile = Profile::fromArguments(args);
    m_services = ClientServices::forProfile(profile, ServerSettings::fromArguments(args));
    m_theme = std::make_unique<ThemeController>(nullptr, qEnvironmentVariable("OSKEL_THEME") == u"dark");
    m_calls = std::make_unique<DesktopCalls>(*m_services);
    QVERIFY(m_calls->hub());
    m_root = std::make_unique<OskelApp>(*m_services, *m_theme);
    m_root->setCalls(m_calls->hub());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_window = m_root->loadMainWindow(*m_engine);
    QVERIFY(m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_VERIFY_WITH_TIMEOUT(m_root->loggedIn(), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_services->chat().isConnected(), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(findItem(m_window, QStringLiteral("homeScreen")), kUiWaitMs);
    QObject *home = findItem(m_window, QStringLiteral("homeScreen"));
    QTRY_VERIFY_WITH_TIMEOUT(home->property("callWatch").value<QObject *>()
                                 && home->property("callWatch").value<QObject *>()->property("watching").toBool(),
                             kUiWaitMs);
}

void TstCallDesktop::cleanupTestCase()
{
    m_engine.reset();
    m_root.reset();
    m_calls.reset();
    m_services.reset();
    m_bob.reset();
    m_alice.reset();
    m_server.reset();
}

void TstCallDesktop::shot(const QString &name)
{
    const QString dir = qEnvironmentVariable("OSKEL_CALL_SHOTS");
    if (dir.isEmpty())
        return;
    const QString theme = m_theme->dark() ? QStringLiteral("dark") : QStringLiteral("light");
    m_window->grabWindow().save(dir + QStringLiteral("/%1-%2.png").arg(name, theme));
}

void TstCallDesktop::peerCallsTheDesktopThenTheDesktopCallsThePeer()
{
    WebRTCService &engine = *m_calls->engine();
    auto bob = m_bob->shell();
    QVERIFY(bob->waitForEvent("connected"));

    // The peer calls: the call screen appears on its own, over the open conversation.
    QMetaObject::invokeMethod(m_root->navigator(), "openConversation", Q_ARG(QString, m_bob->id()), Q_ARG(bool, false));
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("voiceCallButton")), kUiWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!findItem(m_window, QStringLiteral("stack"))->property("busy").toBool(), kUiWaitMs);
    shot(QStringLiteral("chat-call-buttons"));
    QVERIFY(bob->command(QStringLiteral("call %1 --video").arg(m_alice->id())).value("ok", false));
    QTRY_VERIFY_WITH_TIMEOUT(visibleItem(m_window, QStringLiteral("acceptButton")), kUiWaitMs);
    QCOMPARE(m_root->navigator()->topName(), QStringLiteral("/call"));
    QVERIFY(m_root->callScreenVisible());
    QCOMPARE(visibleItem(m_window, QStringLiteral("callName"))->property("text").toString(), QStringLiteral("bob"));
    QTRY_VERIFY_WITH_TIMEOUT(!findItem(m_window, QStringLiteral("stack"))->property("busy").toBool(), kUiWaitMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(!findItem(m_window, QStringLiteral("stack"))->property("busy").toBool(), kUiWaitMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(!findItem(m_window, QStringLiteral("stack"))->property("busy").toBool(), kUiWaitMs);
    shot(QStringLiteral("call-voice"));
    click(m_window, visibleItem(m_window, QStringLiteral("hangUpButton")));
    QVERIFY(bob->waitForEvent("call", inState("ended"), mark));
    QTRY_VERIFY_WITH_TIMEOUT(!m_root->callScreenVisible(), kUiWaitMs);
    QCOMPARE(bob->finish(), 0);
}

QTEST_MAIN(TstCallDesktop)
#include "tst_call_desktop.moc"
