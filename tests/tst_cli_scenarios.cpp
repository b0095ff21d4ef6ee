// End-to-end scenarios across processes: one oskel-server, several oskel-cli with their own
// profiles, talking over loopback.
#include "cli_processes.h"

#include <QTest>

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

using namespace clitest;

namespace {

// The relay frames the server keeps for recipients that are away.
QStringList pendingFrames(const QString &dataDir)
{
    // QSqlDatabase keeps its connections in a process-wide registry, so a fresh name per call
    // keeps one lookup from replacing another's connection.
    const QString name = QUuid::createUuid().toString();
    QStringList frames;
    {
        // The inner block ends the life of db and query before removeDatabase() runs; Qt warns
        // about a connection still in use if either one is alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("oskel-server.db")));
        // The server still has this file open while the test reads it. Read-only mode leaves it
        // untouched, and a missing file makes open() fail instead of creating an empty database.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // A database that does not open gives an empty list, the same as one without frames, so a
        // caller has to check for emptiness before it judges the frames.
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT frame FROM pending_frames"));
            while (query.next())
                frames.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return frames;
}

// Matches a JSON line by its id. The id is copied into the predicate, which may therefore outlive
// the caller's string; a line without an id is compared as a null value.
std::function<bool(const Json &)> withId(const QString &id)
{
    return [id](const Json &j) { return text(j.value("id", Json())) == id; };
}

// Matches one status of one message, so an earlier status of the same id is passed over. Only the
// pointer of status is captured: pass a string literal or something that outlives the predicate.
std::function<bool(const Json &)> withStatus(const QString &id, const char *status)
{
    return [id, status](const Json &j) { return text(j.value("id", Json())) == id && j.value("status", "") == status; };
}

QByteArray randomBytes(int size)
{
    // The size must be a multiple of 4, because fillRange() writes whole 32-bit words: 96 * 1024
    // bytes take 24576 words, while a size of 10 would leave the last 2 bytes uninitialized.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The contents of a history result, in order.
QStringList contents(const Json &historyResult)
{
    QStringList list;
    // A result without a messages array gives an empty list.
    for (const Json &message : historyResult.value("messages", Json::array()))
        list.append(text(message.value("content", Json())));
    return list;
}

// Counts repeats as well as presence: 0 shows that a message never came, and 2 that it was
// delivered twice. The cast to int lets QCOMPARE take plain integer literals.
int countWithId(const QList<Json> &lines, const QString &id)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), withId(id)));
}

} // namespace

// Every test, and every data row, runs between init() and cleanup() and so has its own server
// process. Accounts and messages of one scenario are not seen by the next, which is why the same
// user names can be registered again each time.
class TestCliScenarios : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void encryptedConversation();
    void groupOfThree();
    // Qt Test finds this by its name, the test's name plus _data, and runs encryptedAttachments()
    // once for each row it adds.
    void encryptedAttachments_data();
    void encryptedAttachments();
    void historyAfterRestart();
    void serverRestartWhileSending();

private:
    // Created in init() and destroyed in cleanup(). The clients and shells are locals of the test
    // functions, so they are gone before the server they were built on.
    std::unique_ptr<CliServer> m_server;
};

void TestCliScenarios::initTestCase()
{
    // A skip in initTestCase() skips all the tests, so a build without the two programs reports
    // them as skipped, not failed.
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestCliScenarios::init()
{
    m_server = std::make_unique<CliServer>();
    // A failed check here keeps the test function from running against a server that is not up.
    QVERIFY(m_server->start());
}

void TestCliScenarios::cleanup()
{
    m_server.reset();
}

// Follows one message each way. The first reaches a connected shell; the second is sent while the
// recipient has no process running, so it has to pass through the server's store. The text is then
// looked for in both histories and in the server's files.
void TestCliScenarios::encryptedConversation()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());

    // The contact is added by user name, and the result must carry the id that Bob got at
    // registration.
    const CliRun added = alice.json({QStringLiteral("add-contact"), QStringLiteral("bob")});
    QCOMPARE(added.exitCode, 0);
    QCOMPARE(text(added.result()["id"]), bob.id());

    auto bobShell = bob.shell();
    // Bob has to be online before the send, or the message would take the stored route that the
    // second half of the test covers.
    QVERIFY(bobShell->waitForEvent("connected"));

    // Alice -> Bob from the command line; Bob sees the plain text.
    const QString toBob = QStringLiteral("你好 bob, a \"quoted\" & secret line");
    // The text mixes non-ASCII characters, quotes and an ampersand, so it must survive the
    // argument list, the encryption and the JSON output unchanged.
    const CliRun sent = alice.json({QStringLiteral("send"), bob.id(), toBob});
    QCOMPARE(sent.exitCode, 0);
    const QString toBobId = text(sent.result()["id"]);
    QCOMPARE(text(sent.result()["content"]), toBob);
    QCOMPARE(text(sent.result()["status"]), QStringLiteral("sent"));
    // The id printed by the sending run is the same one the recipient sees, which ties the two
    // ends together.
    const auto received = bobShell->waitForEvent("message", withId(toBobId));
    QVERIFY(received);
    QCOMPARE(text((*received)["content"]), toBob);
    QCOMPARE(text((*received)["from"]), alice.id());
    // A one-to-one conversation is named by the other side, so for Bob it carries Alice's id.
    QCOMPARE(text((*received)["conversation"]), alice.id());

    // Bob -> Alice from the shell while Alice is away: the server keeps the frame, encrypted.
    const QString toAlice = QStringLiteral("收到 — reply for alice only");
    const Json reply = bobShell->command(QStringLiteral("send %1 %2").arg(alice.id(), toAlice));
    QVERIFY(reply.value("ok", false));
    const QString toAliceId = text(reply["result"]["id"]);
    // Only after "sent" has the server taken the frame; reading its database earlier could find
    // nothing yet.
    QVERIFY(bobShell->waitForEvent("status", withStatus(toAliceId, "sent")));
    const QStringList kept = pendingFrames(m_server->dataDir());
    // Without this check the loop below would pass on an empty list and prove nothing.
    QVERIFY(!kept.isEmpty());
    for (const QString &frame : kept) {
        QVERIFY2(frame.contains(QLatin1String("E2E:")), qPrintable(frame));
        QVERIFY(!frame.contains(toAlice));
    }

    // Starting Alice's shell is what fetches the stored frame; nothing is sent again by Bob.
    auto aliceShell = alice.shell();
    const auto arrived = aliceShell->waitForEvent("message", withId(toAliceId));
    QVERIFY(arrived);
    QCOMPARE(text((*arrived)["content"]), toAlice);
    // Both shells end before the history runs start new processes on the same profiles.
    QCOMPARE(bobShell->finish(), 0);
    QCOMPARE(aliceShell->finish(), 0);

    // Both stored histories hold both texts in plain form; the server's files hold neither.
    const QStringList expected{toBob, toAlice};
    QCOMPARE(contents(alice.json({QStringLiteral("history"), bob.id()}).result()), expected);
    QCOMPARE(contents(bob.json({QStringLiteral("history"), alice.id()}).result()), expected);
    const QByteArray stored = m_server->storedBytes();
    // The search is done on raw bytes, so the texts are turned into UTF-8 first.
    QVERIFY(!stored.contains(toBob.toUtf8()));
    QVERIFY(!stored.contains(toAlice.toUtf8()));
}

// Four shells for three users, Alice being logged in on two profiles. This lets the test tell
// apart what goes to the other members, to the sending shell and to the sender's second device.
void TestCliScenarios::groupOfThree()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    CliClient carol(*m_server, QStringLiteral("carol"));
    CliClient aliceElsewhere(*m_server, QStringLiteral("alice"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    QVERIFY(carol.registerAccount());
    // The second profile logs in to the account registered above, so it must come after
    // alice.registerAccount().
    QCOMPARE(aliceElsewhere.json({QStringLiteral("login"), QStringLiteral("alice"), QStringLiteral("secret-pass-1")})
                 .exitCode,
             0);

    auto aliceShell = alice.shell();
    auto bobShell = bob.shell();
    auto carolShell = carol.shell();
    auto secondDevice = aliceElsewhere.shell();
    // All four are connected before the group exists, so a message missing later cannot be put
    // down to a device that was still offline.
    for (CliShell *shell : {aliceShell.get(), bobShell.get(), carolShell.get(), secondDevice.get()})
        QVERIFY(shell->waitForEvent("connected"));

    // The marks are taken before the group is created, so the waits for "groups" below cannot be
    // satisfied by an event from before it.
    const qsizetype bobMark = bobShell->mark();
    const qsizetype carolMark = carolShell->mark();
    // The group name needs quotes because of its space. The message texts further down are sent
    // without them and still arrive whole, as the last argument runs to the end of the line.
    const Json created = aliceShell->command(QStringLiteral("create-group \"the team\" %1 %2").arg(bob.id(), carol.id()));
    QVERIFY(created.value("ok", false));
    const QString group = text(created["result"]["id"]);
    QCOMPARE(text(created["result"]["name"]), QStringLiteral("the team"));
    QVERIFY(bobShell->waitForEvent("groups", {}, bobMark));
    QVERIFY(carolShell->waitForEvent("groups", {}, carolMark));

    // A group message reaches the two others, once, and no device of the sender.
    const QString hello = QStringLiteral("大家好, team");
    const Json sent = aliceShell->command(QStringLiteral("send-group %1 %2").arg(group, hello));
    QVERIFY(sent.value("ok", false));
    const QString helloId = text(sent["result"]["id"]);
    for (CliShell *shell : {bobShell.get(), carolShell.get()}) {
        const auto got = shell->waitForEvent("message", withId(helloId));
        QVERIFY(got);
        QCOMPARE(text((*got)["conversation"]), group);
        QCOMPARE(text((*got)["content"]), hello);
        QCOMPARE(text((*got)["from"]), alice.id());
    }
    // That something does not arrive cannot be waited for directly. Bob's later message to the
    // same group serves as a marker: once it shows on both of Alice's devices, an echo of the
    // first message would have shown too, and the counts below mean something.
    const Json marker = bobShell->command(QStringLiteral("send-group %1 after hello").arg(group));
    const QString markerId = text(marker["result"]["id"]);
    QVERIFY(secondDevice->waitForEvent("message", withId(markerId)));
    QVERIFY(aliceShell->waitForEvent("message", withId(markerId)));
    QCOMPARE(countWithId(secondDevice->events("message"), helloId), 0);
    // One and not zero, since the sending shell has a message event for its own send; a second one
    // would mean that the message also came back to it.
    QCOMPARE(countWithId(aliceShell->events("message"), helloId), 1);
    QCOMPARE(countWithId(carolShell->events("message"), helloId), 1);

    // Typing in the group shows at the others, and goes away by itself.
    QVERIFY(carolShell->command(QStringLiteral("typing ") + group).value("ok", false));
    // The default of !typing makes a line without the field fail in both cases: for true the
    // default is false, for false it is true, so neither equals the wanted value.
    const auto inGroup = [group](bool typing) {
        return [group, typing](const Json &j) {
            return text(j.value("conversation", Json())) == group && j.value("typing", !typing) == typing;
        };
    };
    for (CliShell *shell : {aliceShell.get(), bobShell.get()}) {
        QVERIFY(shell->waitForEvent("typing", inGroup(true)));
        // Carol sends no command to stop typing, so this event can only come from the indication
        // running out.
        QVERIFY(shell->waitForEvent("typing", inGroup(false)));
    }

    // A one-to-one message arriving in an open conversation is answered by a read receipt.
    QVERIFY(bobShell->command(QStringLiteral("open ") + alice.id()).value("ok", false));
    const Json direct = aliceShell->command(QStringLiteral("send %1 are you there?").arg(bob.id()));
    const QString directId = text(direct["result"]["id"]);
    QVERIFY(bobShell->waitForEvent("message", withId(directId)));
    // Bob issues no command to mark the message as read; having the conversation open is enough
    // for the receipt to reach Alice.
    QVERIFY(aliceShell->waitForEvent("status", withStatus(directId, "read")));

    // A shell that crashed or ended with an error during the scenario shows up here through its
    // exit code.
    for (CliShell *shell : {aliceShell.get(), bobShell.get(), carolShell.get(), secondDevice.get()})
        QCOMPARE(shell->finish(), 0);
}

// Each row pairs a file name and the options of send-file with the fields expected in the
// resulting message. The stored name equals the file name except for voice, where it is replaced.
void TestCliScenarios::encryptedAttachments_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<int>("seconds"); // -1: no duration

    QTest::newRow("file") << QStringLiteral("report.pdf") << QStringList() << QStringLiteral("file")
                          << QStringLiteral("📎 report.pdf") << QStringLiteral("report.pdf") << -1;
    QTest::newRow("picture") << QStringLiteral("photo.jpg") << QStringList{QStringLiteral("--image")}
                             << QStringLiteral("image") << QStringLiteral("📷 图片") << QStringLiteral("photo.jpg")
                             << -1;
    // The file is filled with random bytes, so the name alone can tell that this is a picture.
    QTest::newRow("picture by its type") << QStringLiteral("shot.png") << QStringList() << QStringLiteral("image")
                                         << QStringLiteral("📷 图片") << QStringLiteral("shot.png") << -1;
    // The same name as in the row above, but the option overrides the type that the name suggests.
    QTest::newRow("picture as a file") << QStringLiteral("shot.png") << QStringList{QStringLiteral("--file")}
                                       << QStringLiteral("file") << QStringLiteral("📎 shot.png")
                                       << QStringLiteral("shot.png") << -1;
    // The option takes the duration in seconds as its value. The given name clip.m4a does not
    // appear in the message.
    QTest::newRow("voice") << QStringLiteral("clip.m4a") << QStringList{QStringLiteral("--voice"), QStringLiteral("7")}
                           << QStringLiteral("voice") << QStringLiteral("🎤 语音消息")
                           << QStringLiteral("voice_message.m4a") << 7;
}

// Sends a file from a single run and has Bob fetch it twice, from the shell that received the
// message and from a new process, comparing the bytes each time.
void TestCliScenarios::encryptedAttachments()
{
    QFETCH(QString, fileName);
    QFETCH(QStringList, options);
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, storedName);
    QFETCH(int, seconds);

    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    QCOMPARE(alice.json({QStringLiteral("add-contact"), bob.id()}).exitCode, 0);

    QTemporaryDir files;
    const QByteArray original = randomBytes(96 * 1024);
    const QString path = files.filePath(fileName);
    {
        // The block closes the file, and so flushes it, before Alice's process reads it by path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
    }

    auto bobShell = bob.shell();
    QVERIFY(bobShell->waitForEvent("connected"));
    // The row's options come after the path; an empty list leaves the choice of type to the
    // program.
    const CliRun sent = alice.json(QStringList{QStringLiteral("send-file"), bob.id(), path} + options);
    QCOMPARE(sent.exitCode, 0);
    const Json message = sent.result();
    QCOMPARE(text(message["msg_type"]), type);
    QCOMPARE(text(message["content"]), content);
    QCOMPARE(text(message["file_name"]), storedName);
    QVERIFY(text(message["file_url"]).endsWith(QLatin1String(".enc")));
    // The size is that of the encrypted upload, not of the file on disk: 98304 + 28 = 98332 bytes.
    QCOMPARE(message["file_size"].get<qint64>(), qint64(original.size() + 28)); // nonce and tag
    if (seconds >= 0) {
        QCOMPARE(message["audio_duration"].get<int>(), seconds);
        QCOMPARE(text(message["mime_type"]), QStringLiteral("audio/mp4"));
    } else {
        // The field is present but null when there is no duration, so a reader must not take a
        // missing length for 0 seconds.
        QVERIFY(message["audio_duration"].is_null());
    }

    const QString messageId = text(message["id"]);
    const auto received = bobShell->waitForEvent("message", withId(messageId));
    QVERIFY(received);
    QCOMPARE(text((*received)["file_url"]), text(message["file_url"]));
    const QString out = files.filePath(QStringLiteral("from-shell"));
    // The target does not exist yet, so it is taken as the file to write; the later run passes a
    // folder instead.
    const Json fetched = bobShell->command(QStringLiteral("download %1 %2 %3").arg(alice.id(), messageId, out));
    QVERIFY(fetched.value("ok", false));
    QFile shellCopy(out);
    QVERIFY(shellCopy.open(QIODevice::ReadOnly));
    QCOMPARE(shellCopy.readAll(), original);
    QCOMPARE(bobShell->finish(), 0);

    // A later run downloads it as well, into a folder under the attachment's own name.
    QTemporaryDir folder;
    // The shell has ended by now, so this process has to find the message and what it needs to
    // decrypt it in Bob's stored profile.
    const CliRun again = bob.json({QStringLiteral("download"), alice.id(), messageId, folder.path()});
    QCOMPARE(again.exitCode, 0);
    QFile saved(QDir(folder.path()).filePath(storedName));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), original);
    QCOMPARE(text(again.result()["path"]), saved.fileName());

    // The first 64 bytes are enough as a probe: they are random, so they would not turn up in the
    // server's files by chance.
    QVERIFY(!m_server->storedBytes().contains(original.left(64)));
}

// Sends 61 messages, ends both shells and then pages through the history with new processes, so
// what is compared comes from storage and not from a running shell's memory.
void TestCliScenarios::historyAfterRestart()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());

    auto bobShell = bob.shell();
    QVERIFY(bobShell->waitForEvent("connected"));
    // There is no wait for Alice's connection; the wait for her first message at Bob covers it.
    auto aliceShell = alice.shell();
    // A first message lets Bob derive the key, so the burst below is handled in order (messages
    // that wait for a key exchange are stored when it ends, possibly after later ones).
    const Json opening = aliceShell->command(QStringLiteral("send %1 first").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(text(opening["result"]["id"]))));
    QStringList sentTexts;
    for (int i = 0; i < 60; ++i) {
        // Two digits with a leading zero give m00 to m59, so each text is unique and the last one
        // is known in advance.
        sentTexts.append(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
        // write() is used instead of command(), so the loop does not stop for a reply and the 60
        // sends go out as a burst.
        aliceShell->write(QStringLiteral("send %1 %2").arg(bob.id(), sentTexts.last()));
    }
    QVERIFY(bobShell->waitFor([&](const Json &j) { return j.value("event", "") == "message" && j.value("content", "") == "m59"; }));
    // The opening message and the 60 of the burst make 61; a lost or doubled one changes the
    // count.
    QCOMPARE(bobShell->events("message").size(), 61);
    QCOMPARE(aliceShell->finish(), 0);
    QCOMPARE(bobShell->finish(), 0);

    // A new process shows the newest 50, oldest first; --before pages back to the rest.
    const CliRun newest = bob.json({QStringLiteral("history"), alice.id()});
    QCOMPARE(newest.exitCode, 0);
    // 61 messages less the newest 50 leave 11 out: "first" and m00 to m09. The page therefore
    // starts at m10.
    QCOMPARE(contents(newest.result()), sentTexts.mid(10));
    const QString oldestShown = text(newest.result()["messages"][0]["id"]);
    // The message named by --before is not part of the page, so m10 does not show up twice when
    // the pages are joined.
    const CliRun older = bob.json({QStringLiteral("history"), alice.id(), QStringLiteral("--before"), oldestShown});
    QCOMPARE(contents(older.result()), QStringList{QStringLiteral("first")} + sentTexts.mid(0, 10));
    const QString first = text(older.result()["messages"][0]["id"]);
    // Paging back from the oldest message is no error but gives an empty page.
    QCOMPARE(contents(bob.json({QStringLiteral("history"), alice.id(), QStringLiteral("--before"), first}).result()),
             QStringList());
    QCOMPARE(contents(alice.json({QStringLiteral("history"), bob.id()}).result()), sentTexts.mid(10));
}

// Takes the server away under two running shells. Messages sent meanwhile must be queued by the
// client, go out after the reconnect without a new command, and arrive exactly once.
void TestCliScenarios::serverRestartWhileSending()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    auto aliceShell = alice.shell();
    auto bobShell = bob.shell();
    QVERIFY(aliceShell->waitForEvent("connected"));
    QVERIFY(bobShell->waitForEvent("connected"));
    const Json first = aliceShell->command(QStringLiteral("send %1 before the outage").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(text(first["result"]["id"]))));

    m_server->stop();
    // The sends must not begin before Alice's shell has noticed the outage, or the first ones
    // could get a status other than "sending".
    QVERIFY(aliceShell->waitForEvent("disconnected"));
    QStringList ids;
    for (int i = 0; i < 20; ++i) {
        const Json sent = aliceShell->command(QStringLiteral("send %1 during the outage %2").arg(bob.id()).arg(i));
        // Sending without a connection still succeeds as a command and already yields the final
        // id, which is used below to find the message at Bob.
        QVERIFY(sent.value("ok", false));
        QCOMPARE(text(sent["result"]["status"]), QStringLiteral("sending"));
        ids.append(text(sent["result"]["id"]));
    }
    // The same server object is started again while both shells keep running. Nobody logs in anew,
    // so accounts and sessions have to outlast the restart.
    QVERIFY(m_server->start());

    for (const QString &id : std::as_const(ids)) {
        // The id is given as the failure text, since the loop alone would not tell which of the 20
        // messages is missing.
        QVERIFY2(bobShell->waitForEvent("message", withId(id)), qPrintable(id));
        QVERIFY(aliceShell->waitForEvent("status", withStatus(id, "sent")));
    }
    // Whatever was still on its way has arrived once a later message has.
    const Json marker = aliceShell->command(QStringLiteral("send %1 after the outage").arg(bob.id()));
    QVERIFY(bobShell->waitForEvent("message", withId(text(marker["result"]["id"]))));
    const QList<Json> shown = bobShell->events("message");
    // A message resent after the reconnect must not be shown twice, so each id is counted and not
    // just looked up.
    for (const QString &id : std::as_const(ids))
        QCOMPARE(countWithId(shown, id), 1);
    QCOMPARE(aliceShell->finish(), 0);
    QCOMPARE(bobShell->finish(), 0);

    const Json history = bob.json({QStringLiteral("history"), alice.id()}).result();
    // One message before the outage, 20 during it and one after make 22, which fits in one history
    // page of 50. The cast matches the type that size() returns.
    QCOMPARE(history["messages"].size(), size_t(22));
}

// The guiless main still provides a QCoreApplication, which the child processes and waits need,
// but asks for no display.
QTEST_GUILESS_MAIN(TestCliScenarios)
#include "tst_cli_scenarios.moc"
