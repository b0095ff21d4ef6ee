// Drafts: what is typed in a conversation and not sent stays with it (another screen, a restart),
// is written to the preferences only after a short delay, goes with a send and with the removal of
// its conversation, and stands on the home screen's tile in place of the last message.
#include "client_harness.h"

#include "screens/chat_controller.h"
#include "platform/preferences.h"
#include "screens/home_controller.h"
#include "services/chat/draft_store.h"
#include "services/storage/database_service.h"

#include <QtTest>

#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

// The conversation screen's controller over the client's drafts, as the application makes it.
std::unique_ptr<ChatController> openChat(TestClient &client, const QString &id, bool isGroup = false)
{
    std::optional<ChatUser> contact;
    std::optional<ChatGroup> group;
    if (isGroup)
        group = *client.chat().group(id);
    else
        contact = *client.chat().contact(id);
    auto chat = std::make_unique<ChatController>(client.chat(), client.auth(), contact, group);
    chat->setDrafts(&client.services().drafts());
    return chat;
}

// What the preferences file holds for the client's drafts.
QString stored(const TestClient &client)
{
    return client.services().prefs().value(DraftStore::preferencesKey(client.id())).value_or(QString());
}

QString tileLine(HomeController &home, bool isGroup)
{
    return isGroup ? home.groups()->get(0, QStringLiteral("subtitle")).toString()
                   : home.contacts()->get(0, QStringLiteral("subtitle")).toString();
}

const ChatUser kCarol{.id = QStringLiteral("u-carol"), .username = QStringLiteral("carol")};

} // namespace

class TstDrafts : public QObject
{
    Q_OBJECT

private slots:
    // When the typed text reaches the preferences: the given changes (at those milliseconds),
    // then nothing stored a millisecond before writtenAt, the last text at writtenAt.
    void writtenAfterAShortDelay_data()
    {
        QTest::addColumn<QList<int>>("changesAt");
        QTest::addColumn<int>("writtenAt");
        QTest::newRow("one change") << QList<int>{0} << 600;
        QTest::newRow("a pause, then another change") << QList<int>{0, 500} << 1100;
        QTest::newRow("steady typing is written now and then")
            << QList<int>{0, 400, 800, 1200, 1600, 2000, 2400, 2800} << 3000;
    }
    void writtenAfterAShortDelay()
    {
        QFETCH(QList<int>, changesAt);
        QFETCH(int, writtenAt);
        TestServer server;
        TestClient alice(server.port(), true);
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        alice.chat().addContact(kCarol);
        const auto chat = openChat(alice, kCarol.id);
        QString text;
        int now = 0;
        for (int at : changesAt) {
            alice.clock()->advance(at - now);
            now = at;
            QVERIFY(stored(alice).isEmpty());
            text += QStringLiteral("草");
            chat->textChanged(text);
            QCOMPARE(chat->draft(), text); // held at once, for the next screen
        }
        alice.clock()->advance(writtenAt - 1 - now);
        QVERIFY(stored(alice).isEmpty());
        alice.clock()->advance(1);
        QVERIFY2(stored(alice).contains(QLatin1Char('"') + text + QLatin1Char('"')), qPrintable(stored(alice)));
    }

    void keptAcrossScreensAndRestarts()
    {
        TestServer server;
        TestClient alice(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        alice.chat().addContact(kCarol);
        await(alice.chat().database().saveContact(kCarol));
        openChat(alice, kCarol.id)->textChanged(QStringLiteral("明天见"));
        QCOMPARE(openChat(alice, kCarol.id)->draft(), QStringLiteral("明天见")); // away and back
        TRY_VERIFY(!stored(alice).isEmpty());

        // Typed just before quitting: the pending write is made at the end, not lost.
        openChat(alice, kCarol.id)->textChanged(QStringLiteral("明天见，\n带上书"));
        QVERIFY(alice.services().drafts().hasUnsavedChanges());
        alice.restart(server.port());
        TRY_VERIFY(alice.chat().isLocalDataLoaded());
        QCOMPARE(openChat(alice, kCarol.id)->draft(), QStringLiteral("明天见，\n带上书"));
        HomeController home(alice.auth(), alice.chat(), alice.profileDir());
        home.setDrafts(&alice.services().drafts());
        QCOMPARE(tileLine(home, false), QStringLiteral("[草稿] 明天见， 带上书"));
        QVERIFY(home.contacts()->get(0, QStringLiteral("draft")).toBool());

        // Logging out and in again keeps it too (the lists are empty in between).
        await(alice.auth().logout());
        QVERIFY(alice.loginAs(QStringLiteral("alice")));
        TRY_VERIFY(alice.chat().isLocalDataLoaded());
        QCOMPARE(openChat(alice, kCarol.id)->draft(), QStringLiteral("明天见，\n带上书"));
    }

    // A send takes the draft away, also when it waits in the outbox; the tile shows the last
    // message again, and the stored drafts are empty.
    void sendClearsTheDraft_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("online") << false;
        QTest::newRow("offline, to the outbox") << true;
    }
    void sendClearsTheDraft()
    {
        QFETCH(bool, offline);
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));
        HomeController home(alice.auth(), alice.chat(), alice.profileDir());
        home.setDrafts(&alice.services().drafts());
        const auto chat = openChat(alice, bob.id());
        QVERIFY(chat->send(QStringLiteral("你好")));
        TRY_COMPARE(tileLine(home, false), QStringLiteral("你好"));

        chat->textChanged(QStringLiteral("还没发"));
        QCOMPARE(tileLine(home, false), QStringLiteral("[草稿] 还没发"));
        alice.services().drafts().flush();
        QVERIFY(!stored(alice).isEmpty());
        if (offline) {
            alice.chat().disconnect();
            QVERIFY(!alice.chat().isConnected());
        }
        QVERIFY(chat->send(QStringLiteral("还没发")));
        QCOMPARE(chat->draft(), QString());
        QCOMPARE(openChat(alice, bob.id())->draft(), QString());
        TRY_COMPARE(tileLine(home, false), QStringLiteral("还没发"));
        QVERIFY(!home.contacts()->get(0, QStringLiteral("draft")).toBool());
        alice.services().drafts().flush();
        QCOMPARE(stored(alice), QString());
    }

    // Removing a contact or leaving a group removes its draft, in memory and in the preferences;
    // the other conversations keep theirs.
    void removalTakesTheDraft_data()
    {
        QTest::addColumn<bool>("isGroup");
        QTest::newRow("contact") << false;
        QTest::newRow("group") << true;
    }
    void removalTakesTheDraft()
    {
        QFETCH(bool, isGroup);
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));
        alice.chat().addContact(kCarol);
        QString id = bob.id();
        if (isGroup) {
            const auto group = await(alice.chat().createGroup(QStringLiteral("读书会"), {bob.id()}));
            QVERIFY(group);
            id = group->id;
        }
        openChat(alice, id, isGroup)->textChanged(QStringLiteral("要删掉的"));
        openChat(alice, kCarol.id)->textChanged(QStringLiteral("留下的"));
        alice.services().drafts().flush();
        QVERIFY(stored(alice).contains(QStringLiteral("要删掉的")));

        const bool done = isGroup ? await(alice.chat().leaveGroup(id)) : await(alice.chat().removeContact(id));
        QVERIFY(done);
        QCOMPARE(alice.services().drafts().draft(id), QString());
        QCOMPARE(alice.services().drafts().draft(kCarol.id), QStringLiteral("留下的"));
        alice.services().drafts().flush();
        QVERIFY(!stored(alice).contains(QStringLiteral("要删掉的")));
        QVERIFY(stored(alice).contains(QStringLiteral("留下的")));
    }
};

QTEST_MAIN(TstDrafts)
#include "tst_drafts.moc"
