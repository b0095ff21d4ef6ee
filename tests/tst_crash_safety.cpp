// Crash safety across processes: oskel-cli and oskel-server killed with SIGKILL in the middle of a
// burst, then started again; and a chat database found damaged at start-up. What was confirmed
// stays, nothing is shown twice, and what was not confirmed is still waiting to go.
#include "cli_processes.h"
#include "stored_rows.h"

#include <QTest>

#include <QRandomGenerator>
#include <QSet>

using namespace clitest;

namespace {

QString idOf(const Json &line)
{
    return text(line.value("id", Json()));
}

// The ids of the "message" events among the lines, in order (repeats kept).
QStringList shownIds(const QList<Json> &lines)
{
    QStringList ids;
    for (const Json &line : lines)
        if (line.value("event", "") == "message")
            ids.append(idOf(line));
    return ids;
}

// The ids of the shell's own messages: those of its send results, and those the server has
// confirmed ("sent").
QStringList madeIds(const QList<Json> &lines)
{
    QStringList ids;
    for (const Json &line : lines)
        if (line.value("ok", false) && line.contains("result"))
            ids.append(idOf(line["result"]));
    return ids;
}
QSet<QString> confirmedIds(const QList<Json> &lines)
{
    QSet<QString> ids;
    for (const Json &line : lines)
        if (line.value("event", "") == "status" && line.value("status", "") == "sent")
            ids.insert(idOf(line));
    return ids;
}

QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// Writes count sends to the peer without waiting for their results.
void sendBurst(CliShell &shell, const QString &to, int count)
{
    for (int i = 0; i < count; ++i)
        shell.write(QStringLiteral("send %1 burst %2").arg(to).arg(i));
}

// Waits until the shell has printed at least `count` lines that the counter counts.
bool waitForCount(CliShell &shell, const std::function<qsizetype(const QList<Json> &)> &counter, qsizetype count)
{
    // Counted again whenever more lines have come, not for every line.
    for (;;) {
        const qsizetype seen = shell.mark();
        if (counter(shell.lines()) >= count)
            return true;
        if (!shell.waitFor([](const Json &) { return true; }, seen)) {
            qWarning("counted %lld of %lld", qlonglong(counter(shell.lines())), qlonglong(count));
            return false;
        }
    }
}

QStringList storedMessageIds(const QString &profile, const QString &from)
{
    return storedColumn(chatDatabase(profile), QStringLiteral("SELECT id FROM messages WHERE from_user = '%1'").arg(from),
                        false);
}

// The ids among `ids` that some frame the server keeps names.
QSet<QString> keptByServer(const QString &dataDir, const QStringList &ids)
{
    const QStringList frames =
        storedColumn(serverDatabase(dataDir), QStringLiteral("SELECT frame FROM pending_frames"));
    const QString all = frames.join(QLatin1Char('\n'));
    QSet<QString> kept;
    for (const QString &id : ids)
        if (all.contains(id))
            kept.insert(id);
    return kept;
}

} // namespace

class TestCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clientKilledDuringIncomingBurst();
    void clientKilledDuringSendingBurst();
    void serverKilledDuringCommits();
    void damagedDatabaseAtStart_data();
    void damagedDatabaseAtStart();

private:
    // Registers both users; Alice's shell is connected and Bob holds her session key (a first
    // message went through), Bob's shell has ended.
    void meet(CliClient &alice, CliClient &bob);
    // Waits until Bob's shell has shown every one of the ids, each once, and nothing else of
    // Alice's twice.
    void expectShownOnce(CliShell &shell, const QStringList &ids);

    std::unique_ptr<CliServer> m_server;
    std::unique_ptr<CliShell> m_aliceShell;
    QString m_openingId; // the first message: delivered at once, so not kept by the server
};

void TestCrashSafety::initTestCase()
{
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestCrashSafety::init()
{
    m_server = std::make_unique<CliServer>();
    QVERIFY(m_server->start());
}

void TestCrashSafety::cleanup()
{
    m_aliceShell.reset();
    m_server.reset();
}

void TestCrashSafety::meet(CliClient &alice, CliClient &bob)
{
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    auto bobShell = bob.shell();
    QVERIFY(bobShell->waitForEvent("connected"));
    m_aliceShell = alice.shell();
    QVERIFY(m_aliceShell->waitForEvent("connected"));
    const Json opening = m_aliceShell->command(QStringLiteral("send %1 first").arg(bob.id()));
    m_openingId = idOf(opening["result"]);
    QVERIFY(bobShell->waitForEvent("message", [&](const Json &j) { return idOf(j) == m_openingId; }));
    QCOMPARE(bobShell->finish(), 0);
}

void TestCrashSafety::expectShownOnce(CliShell &shell, const QStringList &ids)
{
    const QSet<QString> wanted = toSet(ids);
    QVERIFY(waitForCount(shell, [&](const QList<Json> &lines) { return (toSet(shownIds(lines)) & wanted).size(); },
                         wanted.size()));
    const QStringList shown = shownIds(shell.lines());
    for (const QString &id : shown)
        QVERIFY2(shown.count(id) == 1, qPrintable(QStringLiteral("shown %1 times: %2").arg(shown.count(id)).arg(id)));
}

void TestCrashSafety::clientKilledDuringIncomingBurst()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    meet(alice, bob);
    if (QTest::currentTestFailed())
        return;

    // 2,000 messages wait at the server for Bob.
    constexpr int kBurst = 2000;
    sendBurst(*m_aliceShell, bob.id(), kBurst);
    QVERIFY(waitForCount(*m_aliceShell, [](const QList<Json> &l) { return madeIds(l).size(); }, kBurst + 1));
    QVERIFY(waitForCount(*m_aliceShell, [](const QList<Json> &l) { return confirmedIds(l).size(); }, kBurst + 1));
    const QStringList burst = madeIds(m_aliceShell->lines()).mid(1);
    QCOMPARE(burst.size(), kBurst);

    // Bob's client dies while it takes them in, after it has stored messages whose
    // confirmation the server never read: the server stops, then both are killed.
    auto first = bob.shell();
    QVERIFY(waitForCount(*first, [](const QList<Json> &l) { return shownIds(l).size(); }, 300));
    m_server->pause();
    QTRY_VERIFY_WITH_TIMEOUT(storedMessageIds(bob.profile(), alice.id()).size() > shownIds(first->lines()).size(),
                             kWaitMs); // the first message and every one shown
    first->kill();
    m_server->crash();
    const QSet<QString> storedBefore = toSet(storedMessageIds(bob.profile(), alice.id()));
    QVERIFY(m_server->start());

    // Started again, it shows the rest, and none of what it had already kept.
    auto second = bob.shell();
    const QSet<QString> rest = toSet(burst) - storedBefore;
    expectShownOnce(*second, QStringList(rest.cbegin(), rest.cend()));
    // (The burst's results were not taken by command(): the marker's is found by its text.)
    m_aliceShell->write(QStringLiteral("send %1 after the burst").arg(bob.id()));
    const auto marker = m_aliceShell->waitFor([](const Json &j) {
        return j.value("ok", false) && j.contains("result") && j["result"].value("content", "") == "after the burst";
    });
    QVERIFY(marker);
    expectShownOnce(*second, {idOf((*marker)["result"])});
    const QSet<QString> shownAgain = toSet(shownIds(second->lines())) & storedBefore;
    QVERIFY2(shownAgain.isEmpty(), qPrintable(QStringLiteral("%1 kept messages shown again").arg(shownAgain.size())));
    QCOMPARE(second->finish(), 0);

    const QSet<QString> stored = toSet(storedMessageIds(bob.profile(), alice.id()));
    QCOMPARE(stored.size(), kBurst + 2);
    QVERIFY(stored.contains(toSet(burst)));
}

void TestCrashSafety::clientKilledDuringSendingBurst()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    meet(alice, bob);
    if (QTest::currentTestFailed())
        return;

    // Alice's client dies while it sends; Bob is away, so the server keeps what it took.
    sendBurst(*m_aliceShell, bob.id(), 1000);
    QVERIFY(waitForCount(*m_aliceShell, [](const QList<Json> &l) { return confirmedIds(l).size(); }, 200));
    m_aliceShell->kill();
    const QStringList made = madeIds(m_aliceShell->lines()).mid(1);
    const QSet<QString> confirmed = confirmedIds(m_aliceShell->lines()) - QSet<QString>{m_openingId};
    QVERIFY(made.size() < 1001);

    // Every message it had made is kept; those the server does not hold are still to be sent.
    const QStringList stored = storedMessageIds(alice.profile(), alice.id());
    const QSet<QString> sending = toSet(storedColumn(
        chatDatabase(alice.profile()), QStringLiteral("SELECT id FROM messages WHERE status = 'sending'"), false));
    QVERIFY(toSet(stored).contains(toSet(made)));
    // So is every message it had shown as sent: the row is written before the frame leaves.
    const QSet<QString> sentNotStored = confirmed - toSet(stored);
    QVERIFY2(sentNotStored.isEmpty(),
             qPrintable(QStringLiteral("%1 messages shown as sent are not in the history").arg(sentNotStored.size())));
    const QSet<QString> atServer = keptByServer(m_server->dataDir(), stored);
    QVERIFY(atServer.contains(confirmed));
    // (The opening message was delivered before the burst; whether the server still keeps it
    // depends on when bob's confirmation reached it.)
    const QSet<QString> notAtServer = toSet(stored) - atServer - QSet<QString>{m_openingId};
    QVERIFY2(sending.contains(notAtServer),
             qPrintable(QStringLiteral("%1 unconfirmed messages not waiting to be sent").arg((notAtServer - sending).size())));

    // Started again, it sends them; Bob gets every message once, and nothing waits any more.
    m_aliceShell = alice.shell();
    auto bobShell = bob.shell();
    expectShownOnce(*bobShell, stored.mid(1));
    const Json marker = m_aliceShell->command(QStringLiteral("send %1 after the burst").arg(bob.id()));
    expectShownOnce(*bobShell, {idOf(marker["result"])});
    QCOMPARE(bobShell->finish(), 0);
    QCOMPARE(m_aliceShell->finish(), 0);
    QCOMPARE(storedColumn(chatDatabase(alice.profile()), QStringLiteral("SELECT id FROM messages WHERE status = 'sending'"),
                          false),
             QStringList());
}

void TestCrashSafety::serverKilledDuringCommits()
{
    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    meet(alice, bob);
    if (QTest::currentTestFailed())
        return;

    sendBurst(*m_aliceShell, bob.id(), 1000);
    QVERIFY(waitForCount(*m_aliceShell, [](const QList<Json> &l) { return confirmedIds(l).size(); }, 200));
    m_server->crash();
    QVERIFY(m_aliceShell->waitForEvent("disconnected"));
    const QSet<QString> confirmed = confirmedIds(m_aliceShell->lines()) - QSet<QString>{m_openingId};

    // Every frame the server acknowledged is still kept.
    const QStringList confirmedList(confirmed.cbegin(), confirmed.cend());
    const QSet<QString> lost = confirmed - keptByServer(m_server->dataDir(), confirmedList);
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 acknowledged frames lost").arg(lost.size())));

    // After the restart the rest comes again, and Bob gets each message once.
    QVERIFY(m_server->start());
    QVERIFY(waitForCount(*m_aliceShell, [](const QList<Json> &l) { return madeIds(l).size(); }, 1001));
    const QStringList made = madeIds(m_aliceShell->lines()).mid(1);
    QVERIFY(waitForCount(*m_aliceShell, [&](const QList<Json> &l) { return (confirmedIds(l) & toSet(made)).size(); },
                         made.size()));
    auto bobShell = bob.shell();
    expectShownOnce(*bobShell, made);
    QCOMPARE(bobShell->finish(), 0);
}

void TestCrashSafety::damagedDatabaseAtStart_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("length");
    // The first page holds the file header (the first 100 bytes) and the table of tables.
    QTest::newRow("table of tables") << qint64(100) << 3000;
    QTest::newRow("a table's page") << qint64(4096) << 4096;
}

void TestCrashSafety::damagedDatabaseAtStart()
{
    QFETCH(qint64, offset);
    QFETCH(int, length);

    CliClient alice(*m_server, QStringLiteral("alice"));
    CliClient bob(*m_server, QStringLiteral("bob"));
    meet(alice, bob);
    if (QTest::currentTestFailed())
        return;
    // Three messages wait at the server while Bob's file is damaged.
    QStringList waiting;
    for (int i = 0; i < 3; ++i)
        waiting.append(idOf(m_aliceShell->command(QStringLiteral("send %1 waiting %2").arg(bob.id()).arg(i))["result"]));
    QVERIFY(waitForCount(*m_aliceShell, [](const QList<Json> &l) { return confirmedIds(l).size(); }, 4));

    const QString path = chatDatabase(bob.profile());
    // Everything into the file itself first, so that the noise lands on pages in use.
    storedColumn(path, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), false);
    QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
    QByteArray original;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        original = file.readAll();
        QVERIFY(original.size() >= offset + length);
        QByteArray noise(length, Qt::Uninitialized);
        for (char &c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        file.seek(offset);
        file.write(noise);
    }

    auto shell = bob.shell(true);
    expectShownOnce(*shell, waiting);
    QCOMPARE(shell->finish(), 0);
    const QByteArray log = shell->takeLog();
    QVERIFY2(log.contains("[DB] Damaged database"), log.constData());

    // The damaged file is kept aside under a time-stamped name; a fresh one holds the new rows.
    const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                  .entryList({QStringLiteral("oskel.db.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^oskel\\.db\\.damaged-\\d{8}-\\d{6}$")).match(aside.at(0)).hasMatch(),
             qPrintable(aside.at(0)));
    QFile kept(QFileInfo(path).absoluteDir().filePath(aside.at(0)));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.size(), qint64(original.size()));
    QVERIFY2(log.contains(aside.at(0).toUtf8()), log.constData());
    QCOMPARE(storedColumn(path, QStringLiteral("PRAGMA integrity_check"), false), QStringList{QStringLiteral("ok")});
    // (The first message may come again too when the server had not heard it was stored.)
    const QSet<QString> stored = toSet(storedMessageIds(bob.profile(), alice.id()));
    QVERIFY(stored.contains(toSet(waiting)));
    QCOMPARE(stored - toSet(waiting) - QSet<QString>{m_openingId}, QSet<QString>());
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crash_safety.moc"
