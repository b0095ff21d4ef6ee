// The home screen's logic against the real server: the header, the contact and group tiles
// (checked by QAbstractItemModelTester), add-contact by name then id, create-group validation,
// the delete and logout paths, the notice of a damaged chat database, and the avatar picture
// preparation.
#include "client_harness.h"

#include "core/logging.h"
#include "core/profile.h"
#include "screens/home_controller.h"
#include "screens/screen_texts.h"
#include "services/storage/chat_schema.h"
#include "services/storage/sql_connection.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QtTest>

// The QTRY macros keep the event loop running and retry the condition for up to 20 seconds, so
// replies from the server can arrive meanwhile. On failure they return from the enclosing
// function, so they belong directly in a test slot, not in a helper that returns a value.
#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

// The controller under test, with a model tester attached to both of its lists. The testers follow
// the models' signals for as long as the struct lives and report a broken row insertion, removal
// or change as a failure of the running test.
struct Home
{
    explicit Home(TestClient &client)
        : controller(client.auth(), client.chat(), client.services().profile().tempDir())
        , contactsTester(controller.contacts(), QAbstractItemModelTester::FailureReportingMode::QtTest)
        , groupsTester(controller.groups(), QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
    }
    QVariant contact(int row, const char *role) { return controller.contacts()->get(row, QString::fromLatin1(role)); }
    QVariant group(int row, const char *role) { return controller.groups()->get(row, QString::fromLatin1(role)); }

    // Must stay declared before the testers: members are built in this order and destroyed in
    // reverse, so the models exist before a tester attaches and until it is gone.
    HomeController controller;
    QAbstractItemModelTester contactsTester;
    QAbstractItemModelTester groupsTester;
};

// Text (first argument) of the latest notice. It is empty while none has come, so it can be polled
// before the first emission.
QString lastNotice(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QString() : spy.last().first().toString();
}

} // namespace

// The slots share no fixture. A test that needs the network makes its own server, declared before
// the clients so that it outlives them.
class TstHomeController : public QObject
{
    Q_OBJECT

private slots:
    void headerFollowsTheSession()
    {
        TestServer server;
        TestClient alice(server.port());
        // Made before registration on purpose: the header has to start with its placeholders and
        // then change with the session.
        Home home(alice);
        QCOMPARE(home.controller.displayName(), QStringLiteral("用户"));
        QCOMPARE(home.controller.userId(), QString());
        QCOMPARE(home.controller.connectionText(), QStringLiteral("连接中..."));
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        TRY_VERIFY(home.controller.connected());
        QCOMPARE(home.controller.displayName(), QStringLiteral("alice"));
        QCOMPARE(home.controller.userId(), alice.id());
        QCOMPARE(home.controller.connectionText(), QStringLiteral("在线"));
        QCOMPARE(home.controller.avatarUrl(), QString());

        home.controller.logout();
        TRY_VERIFY(!alice.auth().isLoggedIn());
        // Compared without waiting: by the time the session reads as logged out, the header and
        // the contact list must already be reset.
        QCOMPARE(home.controller.displayName(), QStringLiteral("用户"));
        QCOMPARE(home.controller.contacts()->rowCount(), 0);
    }

    void addContactByNameThenId()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port()), carol(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(carol.registerAs(QStringLiteral("carol")));
        Home home(alice);
        QSignalSpy added(&home.controller, &HomeController::contactAdded);
        QSignalSpy notices(&home.controller, &HomeController::notice);

        QVERIFY(!home.controller.addContact(QStringLiteral("   "))); // nothing happens
        // The spaces around the name must be trimmed, or the lookup would not find bob.
        QVERIFY(home.controller.addContact(QStringLiteral("  bob ")));
        // Waiting here before the next request ties each increase of the count to one lookup.
        TRY_COMPARE(added.size(), 1);
        QVERIFY(home.controller.addContact(carol.id())); // an id that is not a name
        TRY_COMPARE(added.size(), 2);
        // True means just that the lookup was started. That nobody was found comes later, as a
        // notice, and adds no contact.
        QVERIFY(home.controller.addContact(QStringLiteral("nobody-here")));
        TRY_COMPARE(lastNotice(notices), QStringLiteral("用户未找到"));
        QCOMPARE(added.size(), 2);

        TRY_COMPARE(home.controller.contacts()->rowCount(), 2);
        // The order of the two rows is not part of the test, so the names are collected and sorted
        // before comparing.
        QStringList names;
        for (int row = 0; row < 2; ++row) {
            names << home.contact(row, "username").toString();
            QCOMPARE(home.contact(row, "initial").toString(), names.last().left(1).toUpper());
            // Whether a peer shows as online yet depends on timing. Either state is accepted, but
            // the subtitle has to agree with it; no events run between the two reads.
            const bool online = home.contact(row, "online").toBool();
            QCOMPARE(home.contact(row, "subtitle").toString(), online ? QStringLiteral("在线") : QStringLiteral("离线"));
            QCOMPARE(home.contact(row, "unread").toInt(), 0);
        }
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("bob"), QStringLiteral("carol")}));

        // A message shows as preview and unread count on the tile.
        bob.chat().addContact(ChatUser{.id = alice.id(), .username = QStringLiteral("alice")});
        OutgoingMessage hello;
        hello.to = alice.id();
        hello.content = QStringLiteral("你好");
        await(bob.chat().sendMessage(hello));
        // The lambda is called again at each retry. It finds bob's row by user id, since his
        // position is not fixed, and gives false while there is no such row.
        TRY_VERIFY([&] {
            for (int row = 0; row < home.controller.contacts()->rowCount(); ++row)
                if (home.contact(row, "userId").toString() == bob.id())
                    return home.contact(row, "unread").toInt() == 1 && home.contact(row, "subtitle").toString() == QStringLiteral("你好");
            return false;
        }());
    }

    void createGroupValidation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withMember");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("name of spaces") << "   " << true << false;
        QTest::newRow("no member ticked") << "Team" << false << false;
        QTest::newRow("name and member") << "  Team  " << true << true;
    }
    void createGroupValidation()
    {
        QFETCH(QString, name);
        QFETCH(bool, withMember);
        QFETCH(bool, accepted);
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        Home home(alice);
        QSignalSpy done(&home.controller, &HomeController::groupDialogDone);
        const QStringList members = withMember ? QStringList{bob.id()} : QStringList{};
        // Validation answers at once through the return value; for accepted input the group itself
        // appears later, hence the waits below.
        QCOMPARE(home.controller.createGroup(name, members), accepted);
        if (!accepted) {
            // Runs the events already pending, so that a signal or row queued by the refused call
            // would show up in the checks below.
            QTest::qWait(0);
            QCOMPARE(done.size(), 0);
            QCOMPARE(home.controller.groups()->rowCount(), 0);
            return;
        }
        TRY_COMPARE(done.size(), 1);
        TRY_COMPARE(home.controller.groups()->rowCount(), 1);
        // The row passes "  Team  ", so this also checks that the name is stored trimmed.
        QCOMPARE(home.group(0, "name").toString(), QStringLiteral("Team"));
        // The count is read from the model rather than fixed here; the test asks that the subtitle
        // agrees with it, for example "2位成员" for 2.
        const int count = home.group(0, "memberCount").toInt();
        QCOMPARE(home.group(0, "subtitle").toString(), QString::number(count) + QStringLiteral("位成员"));

        // Leaving the group is reported as done.
        QSignalSpy notices(&home.controller, &HomeController::notice);
        // The second argument chooses the path: true leaves a group, false removes a contact.
        home.controller.confirmDelete(home.group(0, "groupId").toString(), true);
        TRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("已成功操作"));
        QCOMPARE(notices.first().at(2).toString(), QStringLiteral("success"));
        TRY_COMPARE(home.controller.groups()->rowCount(), 0);
    }

    void removingAContactCountsAsDone()
    {
        TestServer server;
        TestClient alice(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        Home home(alice);
        // No account with this id was registered on the server, so the contact exists on alice's
        // side alone. Removing it must still be reported as a success.
        alice.chat().addContact(ChatUser{.id = QStringLiteral("u-gone"), .username = QStringLiteral("zed")});
        QCOMPARE(home.controller.contacts()->rowCount(), 1);
        QCOMPARE(home.contact(0, "initial").toString(), QStringLiteral("Z"));
        QSignalSpy notices(&home.controller, &HomeController::notice);
        home.controller.confirmDelete(QStringLiteral("u-gone"), false);
        TRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("已成功操作"));
        QCOMPARE(home.controller.contacts()->rowCount(), 0);
    }

    void deleteTexts_data()
    {
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("contact") << false << "确认删除"
                                 << "确定要删除联系人 \"Bob\" 吗？此操作将永久清除本地聊天记录。";
        QTest::newRow("group") << true << "确认退出"
                               << "确定要退出群聊 \"Bob\" 吗？此操作将永久清除本地聊天记录。";
    }
    void deleteTexts()
    {
        QFETCH(bool, isGroup);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QCOMPARE(ScreenTexts::deleteTitle(isGroup), title);
        QCOMPARE(ScreenTexts::deleteBody(isGroup, QStringLiteral("Bob")), body);
        QCOMPARE(ScreenTexts::deleteResult(false), QStringLiteral("操作失败，请重试"));
    }

    void tileTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("lower case") << "bob" << "B";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("chinese") << "张三" << "张";
        // The emoji takes two UTF-16 units, so the initial has to keep the surrogate pair whole;
        // taking one QChar would leave half a character.
        QTest::newRow("emoji") << "😀x" << "😀";
    }
    void tileTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(ScreenTexts::avatarInitial(name), initial);
        // Without a last message the subtitle falls back to the member count; with one, the
        // message text wins.
        QCOMPARE(ScreenTexts::groupSubtitle(std::nullopt, 3), QStringLiteral("3位成员"));
        QCOMPARE(ScreenTexts::groupSubtitle(QStringLiteral("hi"), 3), QStringLiteral("hi"));
        QCOMPARE(ScreenTexts::contactSubtitle(std::nullopt, false), QStringLiteral("离线"));
    }

    void avatarPickerThatCannotLoadIsReported()
    {
        TestClient alice(1); // no server is reached
        Home home(alice);
        QSignalSpy notices(&home.controller, &HomeController::notice);
        LogCapture log;
        home.controller.avatarPickerUnavailable(QStringLiteral("module \"Qt.labs.folderlistmodel\" is not installed"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("无法打开文件选择器"));
        QCOMPARE(notices.first().at(2).toString(), QStringLiteral("error"));
        // The detail goes to the log, on exactly one line, while the notice shown to the user
        // carries a general text.
        QCOMPARE(log.linesStartingWith(QStringLiteral("[Avatar] ")),
                 QStringList{QStringLiteral("[Avatar] File picker unavailable: module \"Qt.labs.folderlistmodel\" is not installed")});
    }

    void avatarIsScaledTo512Jpeg()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("big.png"));
        QImage big(1600, 900, QImage::Format_ARGB32);
        // Half-transparent, so the preparation also has to cope with an alpha channel, which JPEG
        // cannot store.
        big.fill(QColor(10, 200, 30, 128));
        QVERIFY(big.save(source));
        const QString small = dir.filePath(QStringLiteral("small.png"));
        QVERIFY(QImage(300, 200, QImage::Format_RGB32).save(small));

        // The source is given as a file URL here and as a plain path below; both forms must be
        // accepted.
        const QString out = HomeController::prepareAvatar(QUrl::fromLocalFile(source).toString(), dir.path());
        QImageReader reader(out);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // The longer side becomes 512 and the ratio is kept: 900 * 512 / 1600 = 288. The 300x200
        // image below is already within the limit and must not be enlarged.
        QCOMPARE(reader.size(), QSize(512, 288));
        QCOMPARE(QImageReader(HomeController::prepareAvatar(small, dir.path())).size(), QSize(300, 200));
        QCOMPARE(HomeController::prepareAvatar(dir.filePath(QStringLiteral("missing.png")), dir.path()), QString());
    }

    // The chat database is found damaged while the stored data loads, before the screen is
    // made: the screen made next tells it once, and a later one says nothing.
    void damagedDatabaseIsToldOnce()
    {
        TestServer server;
        TestClient alice(server.port());
        // Has to be the path the chat service opens for this profile, or the damage would go
        // unnoticed.
        const QString file = Profile(alice.profileDir()).documentsDir() + QStringLiteral("/oskel.db");
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        {
            // The inner scope drops the connection before the file is overwritten. A hundred names
            // of 1000 characters make about 100,000 bytes, enough to pass the check for more than
            // 20 * 4096 = 81,920 below.
            const auto c = ChatSchema::open(file);
            c->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                   "INSERT INTO contacts (id, username) SELECT 'c' || i, printf('%.*c', 1000, 'x') FROM n"));
        }
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.size() > 20 * 4096);
            // The first 4096 bytes, which hold the SQLite header, stay intact. The file still
            // looks like a database, and the damage shows when the later content is read.
            QVERIFY(f.seek(4096));
            f.write(QByteArray(f.size() - 4096, char(0xff)));
        }
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        TRY_VERIFY(alice.chat().isLocalDataLoaded());
        // The damaged file was kept under a new name, once, rather than deleted.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("oskel.db.damaged-*")}).size(), 1);

        Home home(alice);
        // The spy is attached after the constructor has returned, so the notice must be emitted
        // from the event loop; one emitted during construction would be missed here.
        QSignalSpy notices(&home.controller, &HomeController::notice);
        TRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QString::fromUtf8(HomeController::kSetAsideNotice));
        QCOMPARE(notices.first().at(2).toString(), QStringLiteral("error"));
        QCOMPARE(home.controller.contacts()->rowCount(), 0);

        Home later(alice);
        QSignalSpy none(&later.controller, &HomeController::notice);
        bool looked = false; // queued after the screen's own look at a damage found before
        // Events posted to the same object run in the order they were posted. Once this one has
        // run, the controller's earlier queued check has run too, so an empty spy really means
        // that no notice was given.
        QMetaObject::invokeMethod(&later.controller, [&] { looked = true; }, Qt::QueuedConnection);
        TRY_VERIFY(looked);
        QVERIFY(none.isEmpty());
    }
};

QTEST_MAIN(TstHomeController)
#include "tst_home_controller.moc"
