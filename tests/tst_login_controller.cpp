// The login screen's rules against the real server: trimming, empty values, remembered
// credentials (kept, replaced, removed, half present), register mode, and the failure path.
#include "client_harness.h"

#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "screens/login_controller.h"

#include <QSignalSpy>
#include <QtTest>

#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

// Builds the controller over the client's own auth, preferences and secure store, so what it saves
// can be read back through the helpers below.
std::unique_ptr<LoginController> controllerFor(TestClient &client)
{
    return std::make_unique<LoginController>(client.auth(), client.services().prefs(), client.services().secure());
}

// Blocks until the secure store has answered; nullopt means that no password is stored.
std::optional<QString> rememberedPass(TestClient &client)
{
    return await(client.services().secure().read(LoginController::kRememberedPass));
}

std::optional<QString> rememberedUser(TestClient &client)
{
    return client.services().prefs().value(LoginController::kRememberedUser);
}

// Puts a pair straight into both stores, bypassing the controller. The write is awaited so that
// the password is in place before the test goes on.
void remember(TestClient &client, const QString &user, const QString &pass)
{
    client.services().prefs().setValue(LoginController::kRememberedUser, user);
    await(client.services().secure().write(LoginController::kRememberedPass, pass));
}

} // namespace

class TstLoginController : public QObject
{
    Q_OBJECT

private slots:
    // Emptiness is judged after trimming: "   " and " \t " count as no value, just like "".
    void emptyValuesAskForBoth_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << "" << "";
        QTest::newRow("no password") << "alice" << "";
        QTest::newRow("password of spaces") << "alice" << "   ";
        QTest::newRow("name of spaces") << " \t " << "secret1";
    }
    void emptyValuesAskForBoth()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        TestClient client(1); // no server is reached
        auto login = controllerFor(client);
        login->setUsername(username);
        login->setPassword(password);
        // A spy records only what is emitted after it is made, so it has to exist before the
        // submit.
        QSignalSpy notices(login.get(), &LoginController::notice);
        await(login->submitTask());
        // One notice even when both values are empty, not one for each field.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("请输入用户名和密码"));
        // A refused submit must not leave the form loading, or the user could not correct it.
        QVERIFY(!login->loading());
        QVERIFY(!client.auth().isLoggedIn());
    }

    void registerTrimsAndRemembers()
    {
        TestServer server;
        QVERIFY(server.port() != 0);
        TestClient client(server.port());
        auto login = controllerFor(client);
        // Nobody has made this account on the fresh server, so the submit has to register it
        // instead of logging in.
        login->setLoginMode(false);
        QCOMPARE(login->submitText(), QStringLiteral("开启加密聊天"));
        // Only the ends are cut: "  alice " becomes "alice", while " pw with space  " becomes "pw
        // with space" with its inner spaces kept.
        login->setUsername(QStringLiteral("  alice "));
        login->setPassword(QStringLiteral(" pw with space  "));
        await(login->submitTask());
        QVERIFY(client.auth().isLoggedIn());
        QCOMPARE(client.auth().username().value_or(QString()), QStringLiteral("alice"));
        QCOMPARE(rememberedUser(client).value_or(QString()), QStringLiteral("alice"));
        QCOMPARE(rememberedPass(client).value_or(QString()), QStringLiteral("pw with space"));
        // Success leaves loading set: the root replaces the screen.
        QVERIFY(login->loading());

        // The trimmed password is the account's password.
        TestClient again(server.port());
        // This login goes through auth directly, without the controller's trimming; nullopt is the
        // absence of an error.
        QCOMPARE(await(again.auth().login(QStringLiteral("alice"), QStringLiteral("pw with space"))), std::nullopt);
    }

    // Submits twice with one controller, first refused and then accepted, to show that only the
    // accepted login touches the stored pair.
    void clearedBoxForgetsOnSuccessOnly()
    {
        TestServer server;
        QVERIFY(server.port() != 0);
        TestClient owner(server.port());
        QVERIFY(owner.registerAs(QStringLiteral("bob"), QStringLiteral("right1")));

        TestClient client(server.port());
        // The stored name differs from the one typed, so a pair that was kept can be told from one
        // that was overwritten with bob's values.
        remember(client, QStringLiteral("old"), QStringLiteral("oldpass"));
        auto login = controllerFor(client);
        login->setRemember(false);
        login->setUsername(QStringLiteral("bob"));
        login->setPassword(QStringLiteral("wrong"));
        QSignalSpy failures(login.get(), &LoginController::failed);
        await(login->submitTask());
        QCOMPARE(failures.size(), 1);
        QVERIFY(!failures.first().first().toString().isEmpty());
        QVERIFY(!login->loading());
        QCOMPARE(rememberedUser(client).value_or(QString()), QStringLiteral("old"));
        QCOMPARE(rememberedPass(client).value_or(QString()), QStringLiteral("oldpass"));

        // The name and the cleared box are still set from the first attempt; only the password
        // changes.
        login->setPassword(QStringLiteral("right1"));
        await(login->submitTask());
        QVERIFY(client.auth().isLoggedIn());
        // Both halves go, although the stored name was "old" and the login was bob's.
        QCOMPARE(rememberedUser(client), std::nullopt);
        QCOMPARE(rememberedPass(client), std::nullopt);
    }

    void openFillsOnlyWhenBothRemembered_data()
    {
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<bool>("hasPass");
        QTest::newRow("both") << true << true;
        QTest::newRow("user only") << true << false;
        QTest::newRow("password only") << false << true;
        QTest::newRow("neither") << false << false;
    }
    void openFillsOnlyWhenBothRemembered()
    {
        QFETCH(bool, hasUser);
        QFETCH(bool, hasPass);
        TestClient client(1);
        if (hasUser)
            client.services().prefs().setValue(LoginController::kRememberedUser, QStringLiteral("carol"));
        if (hasPass)
            await(client.services().secure().write(LoginController::kRememberedPass, QStringLiteral("pw1")));
        auto login = controllerFor(client);
        // Awaited because the password comes from the asynchronous secure store; before that the
        // fields could still be empty.
        await(login->openTask());
        const bool both = hasUser && hasPass;
        // Half a pair fills nothing: with only "carol" stored, the name stays empty as well.
        QCOMPARE(login->username(), both ? QStringLiteral("carol") : QString());
        QCOMPARE(login->password(), both ? QStringLiteral("pw1") : QString());
        QVERIFY(login->remember()); // the default, ticked
        QVERIFY(login->passwordHidden());
        QVERIFY(login->loginMode());
        QCOMPARE(login->submitText(), QStringLiteral("立即登录"));
    }

    void unreachableServerShowsTheDialog()
    {
        // The server is started only to obtain a port and then stopped, so that nothing answers
        // there.
        TestServer server;
        QVERIFY(server.port() != 0);
        const quint16 port = server.port();
        server.stop();
        TestClient client(port);
        auto login = controllerFor(client);
        login->setUsername(QStringLiteral("dave"));
        login->setPassword(QStringLiteral("pw1"));
        QSignalSpy failures(login.get(), &LoginController::failed);
        await(login->submitTask());
        // A failed connection is reported through failed, unlike empty values, which go out
        // through notice.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), QStringLiteral("无法连接服务器"));
        QVERIFY(!login->loading());
    }
};

QTEST_GUILESS_MAIN(TstLoginController)
#include "tst_login_controller.moc"
