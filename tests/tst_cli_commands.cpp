// oskel-cli as a program: its arguments, exit statuses and messages, the account and list
// commands, and hostile input, against a real oskel-server on loopback.
#include "cli_processes.h"

#include <QTest>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>

using namespace clitest;

namespace {
// A mono 16-bit PCM WAV file of the given length (silence).
QString writeWav(const QString &path, int milliseconds)
{
    // Mono at two bytes a sample makes 16000 bytes per second, so 2600 ms gives 8000 * 2 * 2600 /
    // 1000 = 41600 bytes. Multiplying before dividing keeps the milliseconds, but the 32-bit
    // product wraps for lengths beyond about 268 seconds.
    const quint32 rate = 8000;
    const quint32 dataBytes = rate * 2 * quint32(milliseconds) / 1000;
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, while WAV numbers are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // writeRawData puts down the bare four characters; streaming a char pointer with << would add
    // a length in front and break the header.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes minus 8 is 36, plus the
    // samples, so 41636 for 2600 ms.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // The format chunk in order: its length 16, PCM, one channel, samples per second, bytes per
    // second, bytes per sample frame, bits per sample. The casts fix each field's width, which the
    // layout depends on.
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(header);
    // Zero is the midpoint of signed 16-bit samples, hence silence.
    file.write(QByteArray(int(dataBytes), '\0'));
    return path;
}

// The sessions the server holds: its rows of tokens.
int serverTokens(const CliServer &server)
{
    // Qt keeps connections in a table by name, so a fresh UUID keeps repeated calls from replacing
    // each other's connection.
    const QString name = QUuid::createUuid().toString();
    // Stays -1 when the database can't be opened or queried, so a failed read is never mistaken
    // for "no sessions left".
    int count = -1;
    {
        // The handle and the query live in this inner block because both must be destroyed before
        // removeDatabase(); otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(server.dataDir()).filePath(QStringLiteral("oskel-server.db")));
        // Read-only, so the count can neither change the running server's data nor create an empty
        // database where none exists. Connect options only take effect when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM tokens")) && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}
} // namespace

// Qt Test calls the private slots in the order of declaration and wraps init() and cleanup()
// around each test, and around each row of a data-driven one. So every test and row meets a new
// server, and names such as "alice" can be registered again and again.
class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data supplies the rows for the slot of the same name without the suffix;
    // renaming one without the other cuts that link.
    void usage_data();
    void usage();
    void sessionPersists();
    void logoutEndsTheSessionOnTheServer();
    void lookupByNameThenId();
    void contactsAndGroups();
    void deleteMessage();
    void searchPrintsHits();
    void hostileUserNames_data();
    void hostileUserNames();
    void fileNamedWithDots();
    void attachmentSizeLimit();
    void sendVoice();
    void deadServer();
    void textTooLongToSend();

private:
    // Holds a server only between init() and cleanup(). The clients made from it are locals of the
    // test functions, so they are gone before it is destroyed.
    std::unique_ptr<CliServer> m_server;
};

void TestCliCommands::initTestCase()
{
    // One missing program is enough to skip: QSKIP here, in initTestCase(), skips the whole test
    // case instead of failing each test in turn.
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestCliCommands::init()
{
    m_server = std::make_unique<CliServer>();
    // A failed check in init() keeps the test function from running, so tests may take a started
    // server for granted.
    QVERIFY(m_server->start());
}

void TestCliCommands::cleanup()
{
    // Runs after a failed test too, since a failing QVERIFY or QCOMPARE merely returns from the
    // test function.
    m_server.reset();
}

void TestCliCommands::usage_data()
{
    // Column names and types must agree with the QFETCH lines in usage(), which look them up by
    // name at run time.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");

    // An empty expectation matches any output, because contains() is true for an empty string.
    // Rows using it leave that stream unchecked; they don't demand that it be silent.
    const QString none;
    // The rows pin down three exit statuses: 0 for help, 2 for a command line that is wrong in
    // itself, 1 for a well-formed command that could not be carried out.
    QTest::newRow("no command") << QStringList() << 2 << none << QStringLiteral("usage:");
    // Help that was asked for belongs on stdout, whereas the usage text after a mistake goes to
    // stderr.
    QTest::newRow("program help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("send-file ID PATH")
                                  << none;
    QTest::newRow("command help") << QStringList{QStringLiteral("send-file"), QStringLiteral("--help")} << 0
                                  << QStringLiteral("--voice SECONDS") << none;
    QTest::newRow("help command") << QStringList{QStringLiteral("help"), QStringLiteral("shell")} << 0
                                  << QStringLiteral("Lines starting with # are ignored") << none;
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2 << none
                                     << QStringLiteral("unknown command");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour"), QStringLiteral("whoami")} << 2 << none
                                    << QStringLiteral("unknown option --colour");
    QTest::newRow("bad server") << QStringList{QStringLiteral("--server"), QStringLiteral("a:b:c"), QStringLiteral("whoami")}
                                << 2 << none << QStringLiteral("--server");
    QTest::newRow("missing text") << QStringList{QStringLiteral("send"), QStringLiteral("someone")} << 2 << none
                                  << QStringLiteral("usage: oskel-cli [OPTIONS] send PEER_ID TEXT");
    QTest::newRow("too many") << QStringList{QStringLiteral("whoami"), QStringLiteral("extra")} << 2 << none
                              << QStringLiteral("usage:");
    // The option comes last, so nothing is left to serve as its value; the message must name what
    // was expected.
    QTest::newRow("option without value") << QStringList{QStringLiteral("history"), QStringLiteral("x"), QStringLiteral("--before")}
                                          << 2 << none << QStringLiteral("--before needs MESSAGE_ID");
    // Unlike the neighbouring rows, this one looks for the error as JSON on stdout, although
    // --json isn't given.
    QTest::newRow("count not a number") << QStringList{QStringLiteral("listen"), QStringLiteral("--seconds"), QStringLiteral("-3")}
                                        << 2 << QStringLiteral("\"ok\":false") << none;
    // Covers the --option=value spelling as well as the refusal of a value that isn't a number.
    QTest::newRow("voice not a number")
        << QStringList{QStringLiteral("send-file"), QStringLiteral("x"), QStringLiteral("p"), QStringLiteral("--voice=ten")}
        << 2 << none << QStringLiteral("--voice needs a whole number");
    QTest::newRow("no session") << QStringList{QStringLiteral("whoami")} << 1 << none << QStringLiteral("未登录");
    QTest::newRow("no server") << QStringList{QStringLiteral("login"), QStringLiteral("a"), QStringLiteral("b")} << 1
                               << none << QStringLiteral("未设置服务器");
    // With --json a failure is told twice, as an object on stdout and as words on stderr. The
    // expected text fixes the order of the keys and stops inside the error string, so the rest of
    // that message may change freely.
    QTest::newRow("no session, json") << QStringList{QStringLiteral("--json"), QStringLiteral("contacts")} << 1
                                      << QStringLiteral("{\"ok\":false,\"command\":\"contacts\",\"error\":\"未登录")
                                      << QStringLiteral("未登录");
}

void TestCliCommands::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);

    // This client never registers, so no row can succeed by way of a stored session.
    const CliClient nobody(*m_server, QStringLiteral("nobody"));
    const CliRun r = nobody.runBare(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(r.out).contains(stdoutHas), r.out.constData());
    QVERIFY2(r.errText().contains(stderrHas), r.err.constData());
}

void TestCliCommands::sessionPersists()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    QVERIFY(alice.registerAccount());

    // Registering and asking are separate runs of the program, so the answer has to come from a
    // session that outlived the first run.
    const CliRun who = alice.json({QStringLiteral("whoami")});
    QCOMPARE(who.exitCode, 0);
    QCOMPARE(text(who.result()["user_id"]), alice.id());
    QCOMPARE(text(who.result()["username"]), QStringLiteral("alice"));
    QVERIFY(alice.run({QStringLiteral("whoami")}).out.contains("alice"));

    QCOMPARE(alice.run({QStringLiteral("logout")}).exitCode, 0);
    QCOMPARE(alice.run({QStringLiteral("whoami")}).exitCode, 1);

    const CliRun wrong = alice.json({QStringLiteral("login"), QStringLiteral("alice"), QStringLiteral("not-the-password")});
    QCOMPARE(wrong.exitCode, 1);
    // The default is the opposite of the expected value, so a reply without "ok" fails the test.
    // The checks for success elsewhere use false as the default for the same reason.
    QCOMPARE(wrong.json().value("ok", true), false);
    QVERIFY(!wrong.errText().trimmed().isEmpty());
    // A wrong password must not be reported as an unreachable server, the message deadServer()
    // expects.
    QVERIFY(!wrong.errText().contains(QStringLiteral("无法连接服务器")));

    // The password has to be the one registerAccount() signs up with.
    const CliRun again = alice.json({QStringLiteral("login"), QStringLiteral("alice"), QStringLiteral("secret-pass-1")});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(text(again.result()["user_id"]), alice.id());
    QCOMPARE(alice.run({QStringLiteral("whoami")}).exitCode, 0);
    // Registering a taken name is refused with the server's words.
    CliClient copy(*m_server, QStringLiteral("alice"));
    QVERIFY(!copy.registerAccount());
}

void TestCliCommands::logoutEndsTheSessionOnTheServer()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    QVERIFY(alice.registerAccount());
    // Seeing exactly one row first shows that the count works, which gives the zero after logout
    // its meaning.
    QCOMPARE(serverTokens(*m_server), 1);
    QCOMPARE(alice.run({QStringLiteral("logout")}).exitCode, 0);
    QCOMPARE(serverTokens(*m_server), 0);
}

void TestCliCommands::lookupByNameThenId()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());

    // One command takes a name or an id, and blanks around the key are dropped: "  bob  " finds
    // bob.
    for (const QString &key : {QStringLiteral("bob"), bob.id(), QStringLiteral("  bob  ")}) {
        const CliRun found = alice.json({QStringLiteral("lookup"), key});
        QCOMPARE(found.exitCode, 0);
        QCOMPARE(text(found.result()["id"]), bob.id());
        QCOMPARE(text(found.result()["username"]), QStringLiteral("bob"));
        QVERIFY(found.result()["public_key"].is_string());
    }
    const CliRun missing = alice.run({QStringLiteral("lookup"), QStringLiteral("nobody-here")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.errText().contains(QStringLiteral("用户未找到")));
}

void TestCliCommands::contactsAndGroups()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    CliClient carol(*m_server, QStringLiteral("carol"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    QVERIFY(carol.registerAccount());

    QCOMPARE(alice.run({QStringLiteral("contacts")}).out.trimmed(), QStringLiteral("还没有联系人").toUtf8());
    QCOMPARE(alice.json({QStringLiteral("add-contact"), QStringLiteral("bob")}).exitCode, 0);
    QCOMPARE(alice.json({QStringLiteral("add-contact"), carol.id()}).exitCode, 0);
    const Json contacts = alice.json({QStringLiteral("contacts")}).result();
    QCOMPARE(contacts.size(), size_t(2));
    // bob comes before carol both by name and by time of adding, so this does not settle which of
    // the two orders the list.
    QCOMPARE(text(contacts[0]["username"]), QStringLiteral("bob"));
    QCOMPARE(text(contacts[1]["username"]), QStringLiteral("carol"));

    QCOMPARE(alice.json({QStringLiteral("remove-contact"), bob.id()}).exitCode, 0);
    QCOMPARE(alice.json({QStringLiteral("contacts")}).result().size(), size_t(1));
    // Removing the same contact twice is an error the second time, not a silent success.
    QCOMPARE(alice.run({QStringLiteral("remove-contact"), bob.id()}).exitCode, 1);

    const CliRun created = alice.json({QStringLiteral("create-group"), QStringLiteral("crew"), bob.id(), carol.id()});
    QCOMPARE(created.exitCode, 0);
    const QString group = text(created.result()["id"]);
    // Two ids were given but three members are expected: the creator is counted as well.
    QCOMPARE(created.result()["members"].size(), size_t(3));
    // The members learn about the group from the relay.
    const Json bobGroups = bob.json({QStringLiteral("groups")}).result();
    QCOMPARE(bobGroups.size(), size_t(1));
    QCOMPARE(text(bobGroups[0]["id"]), group);
    QCOMPARE(text(bobGroups[0]["name"]), QStringLiteral("crew"));

    QCOMPARE(bob.json({QStringLiteral("leave-group"), group}).exitCode, 0);
    QCOMPARE(bob.json({QStringLiteral("groups")}).result().size(), size_t(0));
    QCOMPARE(bob.run({QStringLiteral("leave-group"), group}).exitCode, 1);
    // A name of blanks alone counts as misuse, hence 2 and not the 1 of a command that failed.
    QCOMPARE(alice.run({QStringLiteral("create-group"), QStringLiteral("   "), bob.id()}).exitCode, 2);
}

void TestCliCommands::deleteMessage()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    // The ids are kept so the later checks can tell which of the two messages survived, not just
    // how many.
    const QString keep = text(alice.json({QStringLiteral("send"), bob.id(), QStringLiteral("keep")}).result()["id"]);
    const QString drop = text(alice.json({QStringLiteral("send"), bob.id(), QStringLiteral("drop")}).result()["id"]);

    QCOMPARE(alice.json({QStringLiteral("delete-message"), bob.id(), drop}).exitCode, 0);
    const Json history = alice.json({QStringLiteral("history"), bob.id()}).result()["messages"];
    QCOMPARE(history.size(), size_t(1));
    QCOMPARE(text(history[0]["id"]), keep);
    const CliRun again = alice.run({QStringLiteral("delete-message"), bob.id(), drop});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.errText().contains(QStringLiteral("消息不存在")));
}

// search prints one JSON line per stored message containing the text, newest first.
void TestCliCommands::searchPrintsHits()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    // The texts are chosen to overlap: all three contain 天, only the first contains 天气很, and only
    // the third, deleted below, contains 泄露.
    const QString first = text(alice.json({QStringLiteral("send"), bob.id(), QStringLiteral("今天天气很好")}).result()["id"]);
    const QString second = text(alice.json({QStringLiteral("send"), bob.id(), QStringLiteral("明天见")}).result()["id"]);
    const QString gone = text(alice.json({QStringLiteral("send"), bob.id(), QStringLiteral("天机不可泄露")}).result()["id"]);
    QCOMPARE(alice.json({QStringLiteral("delete-message"), bob.id(), gone}).exitCode, 0);
    // Gives the hits as "id@conversation" in printed order. A failed run yields "exit N" instead,
    // so it can't pass for the empty result that some checks below expect.
    const auto hits = [&](const QStringList &args) {
        const CliRun run = alice.run(QStringList{QStringLiteral("search")} + args);
        QStringList ids;
        // Pieces that don't parse as JSON are skipped, not reported.
        for (const QByteArray &line : run.out.split('\n'))
            if (const auto value = parseLine(line))
                ids.append(text((*value)["id"]) + u'@' + text((*value)["conversation"]));
        return run.exitCode == 0 ? ids : QStringList{QStringLiteral("exit %1").arg(run.exitCode)};
    };
    QCOMPARE(hits({QStringLiteral("天气很")}), QStringList{first + u'@' + bob.id()});
    // A single character is enough to match, and the later message comes first. The extra
    // parentheses are needed because the preprocessor does not see braces as grouping and would
    // split the macro argument at the comma.
    QCOMPARE(hits({QStringLiteral("天"), QStringLiteral("--in"), bob.id()}),
             (QStringList{second + u'@' + bob.id(), first + u'@' + bob.id()}));
    // The messages belong to the conversation with bob, so narrowing to alice's own id finds
    // nothing, and that is still a success.
    QCOMPARE(hits({QStringLiteral("天"), QStringLiteral("--in"), alice.id()}), QStringList{});
    // Only the deleted message had this text, so deleting must take it out of the search as well.
    QCOMPARE(hits({QStringLiteral("泄露")}), QStringList{});
}

void TestCliCommands::hostileUserNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shellWord"); // the name as typed into the shell

    // Inside double quotes the shell needs \" for a quote, while the apostrophe, & and # stand for
    // themselves.
    QTest::newRow("quotes and query signs") << QStringLiteral("we\"i'rd&=#name") << QStringLiteral("\"we\\\"i'rd&=#name\"");
    // %20 must arrive as three characters; decoded anywhere on the way, it would turn into a space
    // and name another user.
    QTest::newRow("percent, plus, slash") << QStringLiteral("a%20b+c/d") << QStringLiteral("'a%20b+c/d'");
    QTest::newRow("chinese") << QStringLiteral("张三?x=1") << QStringLiteral("张三?x=1");
}

void TestCliCommands::hostileUserNames()
{
    QFETCH(QString, name);
    QFETCH(QString, shellWord);

    CliClient odd(*m_server, name);
    CliClient finder(*m_server, QStringLiteral("finder"));
    QVERIFY(odd.registerAccount());
    QVERIFY(finder.registerAccount());

    // Here the name is passed as a program argument, without the shell's quoting rules; the lookup
    // further down sends the same name through them.
    const CliRun found = finder.json({QStringLiteral("lookup"), name});
    QCOMPARE(found.exitCode, 0);
    QCOMPARE(text(found.result()["username"]), name);
    QCOMPARE(text(found.result()["id"]), odd.id());

    auto shell = finder.shell();
    const Json viaShell = shell->command(QStringLiteral("lookup ") + shellWord);
    QVERIFY(viaShell.value("ok", false));
    QCOMPARE(text(viaShell["result"]["id"]), odd.id());
    // The text of send is the rest of the line, quotes and all.
    const Json sent = shell->command(QStringLiteral("send %1   it's \"quoted\" & #not a comment  ").arg(odd.id()));
    // The blanks before and after the text are trimmed, but the quotes stay and # starts no
    // comment in mid-line.
    QCOMPARE(text(sent["result"]["content"]), QStringLiteral("it's \"quoted\" & #not a comment"));
    // A bad line or a nested shell is answered with "ok": false and the shell carries on, still
    // ending with status 0.
    QCOMPARE(shell->command(QStringLiteral("lookup \"unterminated")).value("ok", true), false);
    QCOMPARE(shell->command(QStringLiteral("shell")).value("ok", true), false);
    QCOMPARE(shell->finish(), 0);
}

void TestCliCommands::fileNamedWithDots()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());

    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a/b")));
    QFile file(root.filePath(QStringLiteral("x")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the bytes of x");
    // Closing flushes the bytes to disk before another process reads the file.
    file.close();

    // "../../x" from a/b is the file x; it travels under its own name only.
    const CliRun sent = alice.json({QStringLiteral("send-file"), bob.id(), QStringLiteral("../../x")},
                                   root.filePath(QStringLiteral("a/b")));
    QCOMPARE(sent.exitCode, 0);
    QCOMPARE(text(sent.result()["file_name"]), QStringLiteral("x"));
    const QString messageId = text(sent.result()["id"]);

    auto bobShell = bob.shell();
    // Bob has to receive the message before he can download from it, so his shell stays open until
    // the event with this id arrives.
    QVERIFY(bobShell->waitForEvent("message", [&](const Json &j) { return text(j["id"]) == messageId; }));
    QCOMPARE(bobShell->finish(), 0);
    QTemporaryDir inbox;
    const CliRun fetched = bob.json({QStringLiteral("download"), alice.id(), messageId, inbox.path()});
    QCOMPARE(fetched.exitCode, 0);
    QCOMPARE(text(fetched.result()["path"]), QDir(inbox.path()).filePath(QStringLiteral("x")));
    // Exactly one file named x shows that nothing of the sender's path was used in the download
    // directory.
    QCOMPARE(QDir(inbox.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("x")});
}

void TestCliCommands::attachmentSizeLimit()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());

    QTemporaryDir files;
    // resize() gives the file its length without writing 50 MB from memory, and the file is closed
    // when the lambda returns, before the client opens it.
    const auto sized = [&](const QString &name, qint64 size) {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.resize(size);
        return file.fileName();
    };
    // 50 * 1024 * 1024 bytes. The limit is inclusive: this size is accepted and one byte more,
    // 52428801, is refused.
    const qint64 limit = 52'428'800;
    const CliRun tooBig = alice.run({QStringLiteral("send-file"), bob.id(), sized(QStringLiteral("big.bin"), limit + 1)});
    QCOMPARE(tooBig.exitCode, 1);
    QVERIFY2(tooBig.errText().contains(QStringLiteral("文件过大 (最大50MB)")), tooBig.err.constData());
    // The refusal must come before a message is stored, so the history is still empty.
    QCOMPARE(alice.json({QStringLiteral("history"), bob.id()}).result()["messages"].size(), size_t(0));

    const CliRun atLimit = alice.json({QStringLiteral("send-file"), bob.id(), sized(QStringLiteral("edge.bin"), limit)});
    QCOMPARE(atLimit.exitCode, 0);
    QCOMPARE(text(atLimit.result()["file_name"]), QStringLiteral("edge.bin"));
}

// send-voice reads the duration from the file itself (rounded to whole seconds) and sends a
// voice message; a file that is no audio is refused before anything is uploaded.
void TestCliCommands::sendVoice()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    QTemporaryDir files;

    const CliRun sent = alice.json({QStringLiteral("send-voice"), bob.id(),
                                    writeWav(files.filePath(QStringLiteral("hello.wav")), 2600)});
    QCOMPARE(sent.exitCode, 0);
    QCOMPARE(text(sent.result()["msg_type"]), QStringLiteral("voice"));
    // 2600 ms is 2.6 seconds, which rounds to 3; cutting off the fraction would give 2, so the
    // length tells the two apart.
    QCOMPARE(sent.result()["audio_duration"].get<qint64>(), 3);
    // The source's own name, hello.wav, is not passed on.
    QCOMPARE(text(sent.result()["file_name"]), QStringLiteral("voice_message.m4a"));
    QCOMPARE(text(sent.result()["mime_type"]), QStringLiteral("audio/mp4"));

    QFile notAudio(files.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notAudio.open(QIODevice::WriteOnly));
    notAudio.write("no sound in here");
    notAudio.close();
    const CliRun refused = alice.run({QStringLiteral("send-voice"), bob.id(), notAudio.fileName()});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.errText().contains(QStringLiteral("无法读取语音文件")), refused.err.constData());
    // The one message is the voice message sent above; the refused file left none behind.
    QCOMPARE(alice.json({QStringLiteral("history"), bob.id()}).result()["messages"].size(), size_t(1));
}

void TestCliCommands::deadServer()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    QVERIFY(alice.registerAccount());
    // Stopped only after registering, so alice has a stored session but nobody to talk to. The
    // object itself lives on until cleanup().
    m_server->stop();

    const CliRun login = alice.run({QStringLiteral("login"), QStringLiteral("alice"), QStringLiteral("secret-pass-1")});
    QCOMPARE(login.exitCode, 1);
    QVERIFY(login.errText().contains(QStringLiteral("无法连接服务器")));
    // A failed renewal keeps the stored session.
    QCOMPARE(alice.run({QStringLiteral("whoami")}).exitCode, 0);

    // A single command has no later connection to wait for, so it reports the failure, whereas the
    // shell below queues its message.
    const CliRun send = alice.run({QStringLiteral("send"), alice.id(), QStringLiteral("into the void")});
    QCOMPARE(send.exitCode, 1);
    QVERIFY(send.errText().contains(QStringLiteral("无法连接服务器")));

    // The shell answers at once; the message waits, stored, for a later connection.
    auto shell = alice.shell();
    const Json queued = shell->command(QStringLiteral("send %1 later").arg(alice.id()));
    QVERIFY(queued.value("ok", false));
    // "sending" marks a message that is stored but has not reached the server.
    QCOMPARE(text(queued["result"]["status"]), QStringLiteral("sending"));
    QVERIFY(shell->command(QStringLiteral("whoami")).value("ok", false));
    QCOMPARE(shell->finish(), 0);

    // Logging out needs no server: the session here ends at once all the same.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(alice.run({QStringLiteral("logout")}).exitCode, 0);
    // The time includes starting the program; the bound leaves room for that but not for a long
    // wait on the dead server.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(alice.run({QStringLiteral("whoami")}).exitCode, 1);
}

// A text whose frame the server would refuse is refused at once, with the reason, and is
// neither kept nor sent (a command line cannot carry one: the shell does).
void TestCliCommands::textTooLongToSend()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    auto shell = alice.shell();
    // Waiting for the connection makes sure the refusal is about the length and not about being
    // offline.
    QVERIFY(shell->waitForEvent("connected"));
    // 1,100,000 ASCII characters are as many bytes in UTF-8, before anything the frame adds around
    // them.
    const Json refused = shell->command(QStringLiteral("send %1 %2").arg(bob.id(), QString(1'100'000, u'x')));
    QCOMPARE(refused.value("ok", true), false);
    QVERIFY(QString::fromStdString(refused.dump()).contains(QStringLiteral("消息过长")));
    // The refusal must leave the shell and its connection usable for the next message.
    QVERIFY(shell->command(QStringLiteral("send %1 short").arg(bob.id())).value("ok", false));
    QCOMPARE(shell->finish(), 0);
    const Json history = alice.json({QStringLiteral("history"), bob.id()}).result()["messages"];
    // Only "short" was kept; two messages would mean the refused text had been stored.
    QCOMPARE(history.size(), size_t(1));
}

// The guiless main sets up a QCoreApplication, so the tests have an event loop but need no
// display. The moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
