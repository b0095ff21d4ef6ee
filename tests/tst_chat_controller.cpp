// The conversation screen's logic: the texts its rules produce (tables), the bubble rows (runs,
// sender labels, body kinds) under QAbstractItemModelTester, and, against the real server, the
// header's status line, sending, typing notices, copy and delete.
#include "client_harness.h"

#include "models/session_user.h"
#include "screens/chat_controller.h"
#include "screens/message_list_model.h"
#include "screens/screen_texts.h"
#include "services/storage/database_service.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

// Server-backed steps finish through the event loop, so these two poll their condition for up to
// 20 s instead of Qt's default 5 s. Like the macros they wrap, they return from the enclosing
// function on failure, so they belong directly in a void test function.
#define TRY_COMPARE(a, b) QTRY_COMPARE_WITH_TIMEOUT(a, b, 20'000)
#define TRY_VERIFY(a) QTRY_VERIFY_WITH_TIMEOUT(a, 20'000)

namespace {

// Builds a message with a fixed recipient and a fixed time. Tests that care about either, such as
// storeConversation, must overwrite them: left as they are, all messages share one timestamp and
// cannot be ordered by it.
ChatMessage message(const QString &id, const QString &from, MessageType type = MessageType::text,
                    QString content = QStringLiteral("x"))
{
    ChatMessage m;
    m.id = id;
    m.from = from;
    m.to = QStringLiteral("g1");
    m.type = type;
    m.content = std::move(content);
    // runsAndSenderLabels expects this time back as "09:05", so the two must change together.
    m.timestamp = QDateTime(QDate(2024, 5, 1), QTime(9, 5));
    return m;
}

// Reads one role of a row by its name, so the tests depend on the role names and not on the
// numeric role values.
QVariant cell(const MessageListModel &model, int row, const char *role)
{
    return model.get(row, QString::fromLatin1(role));
}

} // namespace

// Qt Test runs the argument-free slots in the order they are declared and feeds each function the
// rows of its _data partner. The first tests need no server; from conversationAgainstTheServer on,
// each test starts its own server and clients, so no conversation carries over from one test to
// the next.
class TstChatController : public QObject
{
    Q_OBJECT

private slots:
    // Rows sit on both sides of each unit change. Units step by 1024, plain bytes have no
    // decimals, and larger units have exactly one.
    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // The unit is chosen from the raw byte count before rounding: 1048575 is one byte short of
        // a megabyte, so it stays in KB, and 1023.999 rounds up to "1024.0 KB".
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("50 MB") << qint64(52428800) << "50.0 MB";
    }
    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ScreenTexts::formatFileSize(bytes), text);
    }

    void originalName_data()
    {
        QTest::addColumn<QString>("fileName"); // null: absent
        QTest::addColumn<QString>("shown");
        QTest::newRow("encrypted") << "report.pdf.enc" << "report.pdf";
        QTest::newRow("plain") << "report.pdf" << "report.pdf";
        QTest::newRow("absent") << QString() << "file";
        // The "file" fallback is for an absent name only. A name that is nothing but the ending is
        // present, so stripping it leaves an empty text.
        QTest::newRow("only the ending") << ".enc" << "";
        QTest::newRow("enc inside") << "a.enc.txt" << "a.enc.txt";
    }
    void originalName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, shown);
        // Relies on Qt telling a null QString from an empty one: only the QString() row becomes
        // nullopt, while an empty literal in the table would be passed on as a present, empty
        // name.
        const std::optional<QString> name = fileName.isNull() ? std::nullopt : std::optional<QString>(fileName);
        QCOMPARE(ScreenTexts::originalName(name), shown);
    }

    void timeAndDuration_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("morning") << QTime(9, 5) << "09:05";
        QTest::newRow("midnight") << QTime(0, 0) << "00:00";
        // Seconds are cut off, not rounded: 23:59:59 must not turn into 00:00.
        QTest::newRow("evening") << QTime(23, 59, 59) << "23:59";
    }
    void timeAndDuration()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        QCOMPARE(ScreenTexts::formatTime(QDateTime(QDate(2024, 1, 2), time)), text);
        // The voice checks do not depend on the row and simply run again with each one. An absent
        // duration shows as zero seconds.
        QCOMPARE(ScreenTexts::voiceDuration(std::nullopt), QStringLiteral("0\""));
        QCOMPARE(ScreenTexts::voiceDuration(7), QStringLiteral("7\""));
    }

    // Typing wins over the member count, and the member count over presence. The dot is decided
    // separately: it needs a one-to-one chat with an online contact, so typing does not hide it
    // and a group does not get it even when the online flag is set.
    void statusLinePrecedence_data()
    {
        QTest::addColumn<bool>("typing");
        QTest::addColumn<bool>("isGroup");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dot");
        QTest::newRow("typing contact") << true << false << true << "正在输入..." << true;
        QTest::newRow("typing in group") << true << true << false << "正在输入..." << false;
        QTest::newRow("group") << false << true << true << "3位成员" << false;
        QTest::newRow("online contact") << false << false << true << "在线 · E2E加密" << true;
        QTest::newRow("offline contact") << false << false << false << "离线" << false;
    }
    void statusLinePrecedence()
    {
        QFETCH(bool, typing);
        QFETCH(bool, isGroup);
        QFETCH(bool, online);
        QFETCH(QString, text);
        QFETCH(bool, dot);
        // The fixed count of 3 is where the "3位成员" in the group row comes from; the typing group
        // row shows that the count gives way.
        const ScreenTexts::StatusLine line = ScreenTexts::statusLine(typing, isGroup, 3, online);
        QCOMPARE(line.text, text);
        QCOMPARE(line.typing, typing);
        QCOMPARE(line.onlineDot, dot);
    }

    void runsAndSenderLabels()
    {
        // This id decides which rows are the user's own. Only message "3" comes from "me", hence
        // the row == 2 check below.
        setSessionUserId(QStringLiteral("me"));
        MessageListModel model;
        // Attached before the first update so that it sees the initial insertion too. It checks
        // the model's signals and indexes on each change and reports a mismatch as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Knows Bob only. For other senders the label falls back to the first eight characters of
        // the id: "stranger-1234567" gives "stranger", and "short" is kept whole.
        const auto names = [](const QString &id) -> std::optional<QString> {
            if (id == QLatin1String("u-bob"))
                return QStringLiteral("Bob");
            return std::nullopt;
        };
        const QList<ChatMessage> list{
            message(QStringLiteral("1"), QStringLiteral("u-bob")),
            message(QStringLiteral("2"), QStringLiteral("u-bob")),
            message(QStringLiteral("3"), QStringLiteral("me")),
            message(QStringLiteral("4"), QStringLiteral("stranger-1234567")),
            message(QStringLiteral("5"), QStringLiteral("u-bob")),
            message(QStringLiteral("6"), QStringLiteral("short")),
        };
        model.update(list, true, names, QStringLiteral("http://h:1"));
        // A row starts a run when its sender differs from that of the row above. Row 0 has no row
        // above and counts as false; row 1 repeats Bob; rows 2 to 5 each change sender.
        const QList<bool> runs{false, false, true, true, true, true};
        // A label needs both a run start and a sender other than the user. Row 0 therefore has
        // none although Bob wrote it, and row 2 has none because it is the user's own.
        const QStringList labels{QString(), QString(), QString(), QStringLiteral("stranger"), QStringLiteral("Bob"),
                                 QStringLiteral("short")};
        for (int row = 0; row < list.size(); ++row) {
            QCOMPARE(cell(model, row, "startsRun").toBool(), runs.at(row));
            QCOMPARE(cell(model, row, "senderLabel").toString(), labels.at(row));
            QCOMPARE(cell(model, row, "isMine").toBool(), row == 2);
            QCOMPARE(cell(model, row, "time").toString(), QStringLiteral("09:05"));
        }
        // One-to-one conversations never label senders.
        model.update(list, false, names, QString());
        for (int row = 0; row < list.size(); ++row)
            QCOMPARE(cell(model, row, "senderLabel").toString(), QString());

        // Older messages arrive in front, a new one at the end, one is deleted, a status changes:
        // the tester checks every signal; the first row of the old list now starts a run.
        QList<ChatMessage> more{message(QStringLiteral("0"), QStringLiteral("me"))};
        more += list;
        // The model is given the whole new list and has to work out the difference itself. Bob's
        // first message moves from row 0 to row 1 and now follows one from "me", so its run flag
        // and label change although the message did not.
        model.update(more, true, names, QString());
        QCOMPARE(model.rowCount(), 7);
        QCOMPARE(cell(model, 1, "startsRun").toBool(), true);
        QCOMPARE(cell(model, 1, "senderLabel").toString(), QStringLiteral("Bob"));
        more.append(message(QStringLiteral("7"), QStringLiteral("me")));
        // Index 3 is message "3", the user's own, because "0" was put in front. The append and the
        // status change reach the model in a single update.
        more[3].status = MessageStatus::read;
        model.update(more, true, names, QString());
        QCOMPARE(cell(model, 3, "read").toBool(), true);
        // Takes out the stranger's message from the middle: eight rows become seven.
        more.removeAt(4);
        model.update(more, true, names, QString());
        QCOMPARE(model.rowCount(), 7);
        model.update({}, true, names, QString());
        QCOMPARE(model.rowCount(), 0);
    }

    // An image or file without an address falls back to the text kind, and a file with an image
    // type counts as an image. Copying needs some content, except that a text message can be
    // copied even when empty; the voice and picture rows with no content cannot.
    void bodyKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fileUrl"); // empty: absent
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("canCopy");
        QTest::newRow("text") << "text" << "" << "" << "hi" << "text" << true;
        QTest::newRow("empty text") << "text" << "" << "" << "" << "text" << true;
        QTest::newRow("voice without file") << "voice" << "" << "" << "" << "voice" << false;
        QTest::newRow("image") << "image" << "/f/a.jpg" << "" << "📷 图片" << "image" << true;
        QTest::newRow("image without file") << "image" << "" << "" << "📷 图片" << "text" << true;
        QTest::newRow("file that is a picture") << "file" << "/f/a.png" << "image/png" << "" << "image" << false;
        QTest::newRow("file") << "file" << "/f/r.pdf.enc" << "application/pdf" << "📎 r.pdf" << "file" << true;
        QTest::newRow("file without address") << "file" << "" << "" << "📎 r.pdf" << "text" << true;
    }
    void bodyKinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, fileUrl);
        QFETCH(QString, mime);
        QFETCH(QString, content);
        QFETCH(QString, kind);
        QFETCH(bool, canCopy);
        // The optional is dereferenced unchecked, so the type column may hold only names that
        // messageTypeFromName knows.
        ChatMessage m = message(QStringLiteral("1"), QStringLiteral("u"), *messageTypeFromName(type), content);
        // The file fields are touched only for non-empty columns, so an empty column tests a field
        // that was never set, not one set to an empty text.
        if (!fileUrl.isEmpty())
            m.file.edit().fileUrl = fileUrl;
        if (!mime.isEmpty())
            m.file.edit().mimeType = mime;
        QCOMPARE(MessageListModel::bodyKind(m), kind);
        QCOMPARE(MessageListModel::canCopy(m), canCopy);

        MessageListModel model;
        model.update({m}, false, {}, QStringLiteral("http://h:1"));
        const bool encrypted = fileUrl.endsWith(QLatin1String(".enc"));
        QCOMPARE(cell(model, 0, "encrypted").toBool(), encrypted);
        QCOMPARE(cell(model, 0, "imageUrl").toString(),
                 fileUrl.isEmpty() || encrypted ? QString() : QStringLiteral("http://h:1") + fileUrl);
    }

    // One conversation told in steps that build on each other: presence, key exchange, typing,
    // sending, read receipt, copy, delete, and the peer leaving. Moving a step changes what the
    // later ones start from.
    void conversationAgainstTheServer()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        const ChatUser bobUser{.id = bob.id(), .username = QStringLiteral("bob")};
        alice.chat().addContact(bobUser);
        bob.chat().addContact(ChatUser{.id = alice.id(), .username = QStringLiteral("alice")});

        ChatController chat(alice.chat(), alice.auth(), bobUser, std::nullopt);
        QAbstractItemModelTester tester(chat.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(chat.chatName(), QStringLiteral("bob"));
        QCOMPARE(chat.initial(), QStringLiteral("B"));
        QVERIFY(chat.empty());
        // Bob logs in again after alice knows him: his presence reaches the header.
        QCOMPARE(chat.statusText(), QStringLiteral("离线"));
        await(bob.auth().logout());
        QVERIFY(bob.loginAs(QStringLiteral("bob")));
        TRY_COMPARE(chat.statusText(), QStringLiteral("在线 · E2E加密"));
        QVERIFY(chat.onlineDot());

        chat.opened(); // read receipt and key exchange
        // Waits for both sides, so that the steps below start from a finished key exchange.
        TRY_VERIFY(alice.auth().e2e().hasSessionKey(bob.id()) && bob.auth().e2e().hasSessionKey(alice.id()));

        // Typing: whitespace still counts as typing; an empty field sends nothing.
        chat.textChanged(QString());
        chat.textChanged(QStringLiteral(" "));
        TRY_VERIFY(bob.chat().isTyping(alice.id()));
        // Created while alice is already marked as typing, so the header must take the current
        // state at construction; the checks that follow do not wait.
        ChatController bobSide(bob.chat(), bob.auth(), ChatUser{.id = alice.id(), .username = QStringLiteral("alice")},
                               std::nullopt);
        QCOMPARE(bobSide.statusText(), QStringLiteral("正在输入..."));
        QVERIFY(bobSide.statusTyping());

        // Text is trimmed before sending, so spaces and line breaks alone leave nothing to send.
        // The same trimming turns "  hello bob  " into "hello bob" below.
        QVERIFY(!chat.send(QStringLiteral("   \n ")));
        {
            // Too long to send: refused with a notice, the text stays in the field.
            QSignalSpy notices(&chat, &ChatController::notice);
            QVERIFY(!chat.send(QString(1'100'000, u'x')));
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices.first().first().toString(), QStringLiteral("消息过长，无法发送"));
            QCOMPARE(chat.messages()->rowCount(), 0);
        }
        QVERIFY(chat.send(QStringLiteral("  hello bob  ")));
        TRY_COMPARE(bob.chat().getMessages(alice.id()).size(), 1);
        QCOMPARE(bob.chat().getMessages(alice.id()).first().content, QStringLiteral("hello bob"));
        QCOMPARE(chat.messages()->rowCount(), 1);
        QVERIFY(!chat.empty());
        // Copying and deleting address a message by id, so the id is read back from the row the
        // send produced.
        const QString id = chat.messages()->get(0, QStringLiteral("messageId")).toString();

        // Bob opens the conversation: his read receipt turns alice's tick green.
        bobSide.opened();
        TRY_VERIFY(chat.messages()->get(0, QStringLiteral("read")).toBool());

        // The earlier spy ended with its block; this new one counts only the notice from copying.
        QSignalSpy notices(&chat, &ChatController::notice);
        chat.copyMessage(id);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello bob"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("已复制"));

        chat.deleteMessage(id);
        TRY_VERIFY(chat.empty());
        QCOMPARE(bob.chat().getMessages(alice.id()).size(), 1); // nothing is sent to the peer

        // The peer goes away: the line says so.
        bob.chat().disconnect();
        TRY_COMPARE(chat.statusText(), QStringLiteral("离线"));
        QVERIFY(!chat.onlineDot());
    }

    // A folder at the database path makes opening the file fail. It has to exist before alice
    // registers, so that it is in place when her storage is opened.
    void noticeWhenMessagesCannotBeStored()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        // Where alice's database file would be there is a folder: nothing can be stored.
        QVERIFY(QDir().mkpath(alice.profileDir() + QStringLiteral("/documents/oskel.db")));
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        const ChatUser bobUser{.id = bob.id(), .username = QStringLiteral("bob")};
        alice.chat().addContact(bobUser);
        ChatController chat(alice.chat(), alice.auth(), bobUser, std::nullopt);
        QSignalSpy notices(&chat, &ChatController::notice);

        // Sent and received messages are shown, and the screen says they are not kept.
        QVERIFY(chat.send(QStringLiteral("not kept")));
        TRY_VERIFY(!notices.isEmpty());
        QCOMPARE(notices.first().first().toString(), QStringLiteral("消息未能保存到本地"));
        // Cleared so that the wait after bob's message needs a further notice and is not met by
        // the one already checked.
        notices.clear();
        QVERIFY(await(bob.chat().sendMessage(OutgoingMessage{.to = alice.id(), .content = QStringLiteral("nor this")})));
        TRY_COMPARE(chat.messages()->rowCount(), 2);
        TRY_VERIFY(!notices.isEmpty());
        QCOMPARE(notices.first().first().toString(), QStringLiteral("消息未能保存到本地"));
    }

    // count messages between the client and peer, "m000" oldest, one second apart.
    static void storeConversation(TestClient &client, const QString &peer, int count)
    {
        // This helper takes parameters, so Qt Test does not run it as a test although it stands
        // among the slots. The client must be registered already, since its id goes into the
        // messages.
        const QString me = client.id();
        DatabaseService &db = client.chat().database();
        // The tests look this contact up after the restart and dereference the result, so it has
        // to be stored along with the messages.
        await(db.saveContact(ChatUser{.id = peer, .username = QStringLiteral("peer")}));
        for (int i = 0; i < count; ++i) {
            // Ids are padded to three digits, 7 giving "m007". Even numbers come from the peer and
            // odd ones from the client, so "m000" is the peer's.
            ChatMessage m = message(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), i % 2 ? me : peer);
            m.to = i % 2 ? peer : me;
            // Replaces the shared time from message() with distinct, rising ones, which gives
            // paging by age a definite order.
            m.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 1000);
            await(db.insertMessage(m));
        }
    }

    void scrollBackLoadsOlderMessages()
    {
        TestServer server;
        auto alice = std::make_unique<TestClient>(server.port());
        QVERIFY(alice->registerAs(QStringLiteral("alice")));
        const QString peer = QStringLiteral("u-peer");
        storeConversation(*alice, peer, 60);
        // A restart loads the newest 50; scrolling to the top brings the other 10, then nothing.
        TestClient restarted(*alice, server.port());
        // The restarted client is built from the old one, so the old one may go only after that.
        // It is held by pointer so that it can be destroyed in mid-test.
        alice.reset();
        // The contact lookup on the next line needs the stored data to be loaded.
        QTRY_VERIFY(restarted.chat().isLocalDataLoaded());
        ChatController chat(restarted.chat(), restarted.auth(), *restarted.chat().contact(peer), std::nullopt);
        QAbstractItemModelTester tester(chat.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(chat.messages()->rowCount(), 50);
        // Of m000 to m059 the newest 50 begin at m010.
        QCOMPARE(chat.messages()->get(0, QStringLiteral("messageId")).toString(), QStringLiteral("m010"));
        await(chat.loadOlderTask());
        QCOMPARE(chat.messages()->rowCount(), 60);
        QCOMPARE(chat.messages()->get(0, QStringLiteral("messageId")).toString(), QStringLiteral("m000"));
        QVERIFY(!chat.loadingOlder());
        // With nothing older left, another call must finish without adding or repeating rows.
        await(chat.loadOlderTask());
        QCOMPARE(chat.messages()->rowCount(), 60);
    }

    // A search result far back: the pages up to it are loaded and its row is given; scroll-back
    // goes on from there. A message of no page of the conversation is not found.
    void showMessageLoadsThePagesUpToIt()
    {
        TestServer server;
        auto alice = std::make_unique<TestClient>(server.port());
        QVERIFY(alice->registerAs(QStringLiteral("alice")));
        const QString peer = QStringLiteral("u-peer");
        storeConversation(*alice, peer, 170);
        TestClient restarted(*alice, server.port());
        alice.reset();
        QTRY_VERIFY(restarted.chat().isLocalDataLoaded());
        ChatController chat(restarted.chat(), restarted.auth(), *restarted.chat().contact(peer), std::nullopt);
        QAbstractItemModelTester tester(chat.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy shown(&chat, &ChatController::messageShown);
        QVERIFY(await(chat.showMessageTask(QStringLiteral("m030"))));
        // The first load begins at m120; one page back reaches m070 and the next m020, which takes
        // in m030. Rows m020 to m169 make 150.
        QCOMPARE(chat.messages()->rowCount(), 170 - 20); // three more pages of 50 brought m030 in
        QCOMPARE(shown.size(), 1);
        // The signal's first argument is the row in the model as it stands after loading, here 10,
        // since m020 is at row 0.
        const int row = shown.at(0).at(0).toInt();
        QCOMPARE(chat.messages()->get(row, QStringLiteral("messageId")).toString(), QStringLiteral("m030"));
        // Continues from m020 and fetches the remaining 20, with no gap or overlap after the jump.
        await(chat.loadOlderTask());
        QCOMPARE(chat.messages()->rowCount(), 170);
        // A failed search returns false and emits no messageShown, so the spy still holds the one
        // earlier signal.
        QVERIFY(!await(chat.showMessageTask(QStringLiteral("elsewhere"))));
        QCOMPARE(shown.size(), 1);
    }
};

// The clipboard check needs a GUI application object, which the guiless variant of this macro
// would not create.
QTEST_MAIN(TstChatController)
#include "tst_chat_controller.moc"
