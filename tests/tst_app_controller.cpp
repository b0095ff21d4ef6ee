// The root: the login/home choice follows the session with no navigation call, controllers are
// made for known conversations only, and callScreenVisible follows the navigator's pushes and
// pops exactly as the route-tracking rules say.
#include "client_harness.h"

#include "oskel_app.h"
#include "screens/chat_controller.h"
#include "screens/theme_controller.h"

#include <QSignalSpy>
#include <QtTest>

// Polls the condition while the event loop runs and goes on as soon as it holds, so the 20 seconds
// are an upper bound, not a delay.
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

// One step on the navigator: "push NAME" (empty NAME: unnamed), "pop", "replace NAME", "remove N".
void apply(Navigator &navigator, const QString &step)
{
    // Only the first space separates verb from argument. "push " therefore gives an empty name,
    // and "push /call " keeps its trailing space, which the similar-names row relies on.
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    const QString arg = step.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("push"))
        navigator.push(arg);
    else if (verb == QLatin1String("pop"))
        navigator.pop();
    else if (verb == QLatin1String("replace"))
        navigator.replace(arg);
    else if (verb == QLatin1String("remove"))
        navigator.removeAt(arg.toInt());
    else
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
}

} // namespace

class TstAppController : public QObject
{
    Q_OBJECT

private slots:
    // Each row needs one expected value per step, because routeTracking() indexes both lists with
    // the same counter.
    void routeTracking_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("visible"); // after each step
        // The value follows the route that ends up on top: the first pop uncovers /call again
        // (true), the second uncovers the unnamed first route (false).
        QTest::newRow("push call, push other, pop, pop")
            << QStringList{"push /call", "push /chat", "pop", "pop"} << QList<bool>{true, false, true, false};
        QTest::newRow("popping back to another call screen")
            << QStringList{"push /call", "push /call", "pop"} << QList<bool>{true, true, true};
        // Names must match exactly, including case, leading slash and trailing space.
        QTest::newRow("unnamed and similar names never count")
            << QStringList{"push ", "push /CALL", "push /call/x", "push call", "push /call "}
            << QList<bool>{false, false, false, false, false};
        // Replacing /call by /chat keeps true although the top is no longer a call screen; only
        // the next push recomputes it. Index 0 is the first route, so "remove 2" takes out the
        // second /chat from under /call.
        QTest::newRow("replacement and removal leave the value")
            << QStringList{"push /call", "replace /chat", "push /chat", "push /call", "remove 2"}
            << QList<bool>{true, true, false, true, true};
        QTest::newRow("pop to the unnamed first route")
            << QStringList{"push /chat", "push /call", "remove 1", "pop"} << QList<bool>{false, true, true, false};
        // A pop with only the first route left does nothing, so the later push and pop still
        // behave normally.
        QTest::newRow("the first route is never popped")
            << QStringList{"pop", "push /call", "pop", "pop"} << QList<bool>{false, true, false, false};
    }
    void routeTracking()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, visible);
        Navigator navigator;
        BoolNotifier callScreenVisible;
        CallScreenObserver observer(callScreenVisible);
        navigator.addObserver(&observer);
        for (int i = 0; i < steps.size(); ++i) {
            apply(navigator, steps.at(i));
            QVERIFY2(callScreenVisible.value() == visible.at(i), qPrintable(steps.at(i)));
        }
        // A missing route counts as not being the call screen, rather than being dereferenced.
        QVERIFY(!CallScreenObserver::routeIsCallScreen(nullptr));
    }
    // Given the conference routes, either conference screen counts and the call screen does not.
    void conferenceRouteTracking()
    {
        Navigator navigator;
        BoolNotifier visible;
        // The given set replaces the default one instead of adding to it, so /call turns the value
        // false here.
        CallScreenObserver observer(visible, {CallScreenObserver::kConferenceRoute, CallScreenObserver::kVoiceConferenceRoute});
        navigator.addObserver(&observer);
        // Going from one conference route to the other keeps the value true; it drops for /call
        // and once the last pop reaches the first route.
        const QStringList steps{"push /conference", "push /call", "pop", "push /voice-conference", "pop", "pop"};
        const QList<bool> expected{true, false, true, true, true, false};
        for (int i = 0; i < steps.size(); ++i) {
            apply(navigator, steps.at(i));
            QVERIFY2(visible.value() == expected.at(i), qPrintable(steps.at(i)));
        }
    }

    void rootFollowsTheSession()
    {
        TestServer server;
        TestClient client(server.port());
        // Declared before both roots, which take it by reference, so it outlives them.
        ThemeController theme(nullptr, false);
        OskelApp root(client.services(), theme);
        QCOMPARE(root.title(), QStringLiteral("Tavrin"));
        QVERIFY(!root.loggedIn());
        // The spies must exist before registration, otherwise its signals would be missed.
        QSignalSpy sessions(&root, &OskelApp::sessionChanged);
        QSignalSpy calls(&root, &OskelApp::callScreenVisibleChanged);

        QVERIFY(client.registerAs(QStringLiteral("alice")));
        QVERIFY(root.loggedIn());
        QVERIFY(!sessions.isEmpty());
        // Being logged in is not enough: an id that is no known conversation gives no controller.
        // Adding the contact below makes "u-bob" known.
        QCOMPARE(root.createChatController(QStringLiteral("nobody"), false, &root), nullptr);
        client.chat().addContact(ChatUser{.id = QStringLiteral("u-bob"), .username = QStringLiteral("bob")});
        ChatController *chat = root.createChatController(QStringLiteral("u-bob"), false, &root);
        QVERIFY(chat);
        QCOMPARE(chat->parent(), &root);

        root.navigator()->push(QStringLiteral("/call"));
        QVERIFY(root.callScreenVisible());
        root.navigator()->pop();
        QVERIFY(!root.callScreenVisible());
        // One signal for the push and one for the pop; logging in and creating a controller added
        // none.
        QCOMPARE(calls.size(), 2);

        // A restart finds the stored session: the login screen first, then home once restored.
        TestClient restarted(client, server.port());
        OskelApp again(restarted.services(), theme);
        // Nothing logs in here by hand, and the restore finishes asynchronously, hence the wait.
        TRY_VERIFY(again.loggedIn());

        await(client.auth().logout());
        QVERIFY(!root.loggedIn());
    }

    void forcedTheme_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("forced"); // -1 none, 0 light, 1 dark
        QTest::newRow("dark") << "dark" << 1;
        QTest::newRow("light") << "light" << 0;
        QTest::newRow("empty") << "" << -1;
        // Matching is case-sensitive, so "Dark" forces nothing, just like empty text.
        QTest::newRow("other") << "Dark" << -1;
    }
    void forcedTheme()
    {
        QFETCH(QString, text);
        QFETCH(int, forced);
        const auto value = ThemeController::forcedFrom(text);
        // The -1 keeps "nothing forced" apart from forced light, whose value converts to 0.
        QCOMPARE(value.has_value() ? int(*value) : -1, forced);
        // These palette checks don't depend on the row, so they repeat for each one.
        ThemeController light(nullptr, false), dark(nullptr, true);
        QCOMPARE(light.scaffold(), QColor(QStringLiteral("#F8F9FE")));
        QCOMPARE(dark.scaffold(), QColor(QStringLiteral("#0D0D1A")));
        QCOMPARE(dark.buttonFill(), QColor(QStringLiteral("#818CF8")));
        QCOMPARE(light.hint().alpha(), 128);
    }
};

QTEST_MAIN(TstAppController)
#include "tst_app_controller.moc"
