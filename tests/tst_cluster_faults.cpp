// Several oskel-server processes on one PostgreSQL and one Redis, with oskel-cli shells on them,
// while parts of the cluster fail: an instance killed with SIGKILL in the middle of a burst (its
// clients start again pointed at another instance, as a load balancer would send them), Redis
// restarted empty, PostgreSQL stopped and started. Every message a shell made is shown once at
// its peer (counted as bench_cli_soak counts). Runs under tests/support/with-postgres; skipped
// without PostgreSQL or redis-server.
#include "cli_inbox.h"
#include "cluster_rig.h"

#include <QTest>

using namespace clitest;
using namespace clustertest;

namespace {

constexpr int kInstances = 3;
constexpr int kBurst = 150;

// One user of the cluster: a profile, the shell of the moment on some instance, what it showed.
class Side
{
public:
    Side(ClusterRig &rig, const QString &name)
        : m_rig(rig)
        , m_client(rig.instance(0), name)
    {
    }

    CliClient &client() { return m_client; }
    CliShell &shell() { return *m_shell; }
    Inbox &inbox() { return m_inbox; }
    int instance() const { return m_instance; }

    // A new shell of this profile pointed at instance i (the previous one is killed first).
    bool connectTo(int i)
    {
        if (m_shell) {
            m_shell->kill();
            take();
        }
        m_shell = std::make_unique<CliShell>(m_client.profile(), m_rig.address(i));
        m_inbox.read = 0;
        m_instance = i;
        return m_shell->waitForEvent("connected").has_value();
    }
    void meet(const QString &peerId)
    {
        m_inbox.peerId = peerId;
        m_shell->command(QStringLiteral("open ") + peerId);
    }
    void burst(const QString &peerId, const QString &tag, int count)
    {
        for (int i = 0; i < count; ++i)
            m_shell->write(QStringLiteral("send %1 %2-%3-%4").arg(peerId, m_client.name(), tag).arg(i));
    }
    void take() { m_inbox.take(*m_shell, 0); }
    // The ids of the messages this side made (its send results).
    QSet<QString> made() const
    {
        QSet<QString> ids;
        for (const QString &id : m_inbox.ownIdByText)
            ids.insert(id);
        return ids;
    }
    // The first few of these own messages with their last status, for a failure's message.
    QString describe(const QSet<QString> &ids) const
    {
        QStringList parts;
        for (auto it = m_inbox.ownIdByText.cbegin(); it != m_inbox.ownIdByText.cend() && parts.size() < 5; ++it)
            if (ids.contains(it.value()))
                parts.append(it.key() + u' ' + m_inbox.ownStatusById.value(it.value()));
        return parts.join(QStringLiteral(", "));
    }
    QSet<QString> shown() const
    {
        QSet<QString> ids;
        for (auto it = m_inbox.shownById.cbegin(); it != m_inbox.shownById.cend(); ++it)
            ids.insert(it.key());
        return ids;
    }

private:
    ClusterRig &m_rig;
    CliClient m_client;
    std::unique_ptr<CliShell> m_shell;
    Inbox m_inbox;
    int m_instance = -1;
};

} // namespace

class TestClusterFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void instanceKilledMidBurst_data();
    void instanceKilledMidBurst();
    void redisRestartedMidRun_data();
    void redisRestartedMidRun();
    void postgresStoppedAndStarted_data();
    void postgresStoppedAndStarted();

private:
    // alice on instance a, bob on b, registered, connected and each other's open conversation.
    bool meet(int a, int b);
    // Waits until alice and bob have made that many messages and the other has shown every one of
    // them; then nothing may be missing nor shown twice.
    void expectAllShownOnce(int aliceMade, int bobMade);

    std::unique_ptr<ClusterRig> m_rig;
    std::unique_ptr<Side> m_alice;
    std::unique_ptr<Side> m_bob;
    QString m_knownLoss; // a loss the server is known to cause in this row (see the table)
};

void TestClusterFaults::init()
{
    const QString missing = ClusterRig::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_rig = std::make_unique<ClusterRig>(kInstances);
    QVERIFY(m_rig->start());
}

void TestClusterFaults::cleanup()
{
    if (QTest::currentTestFailed() && m_rig)
        qWarning("instances' log:\n%s", m_rig->takeLogs().constData());
    m_alice.reset();
    m_bob.reset();
    m_rig.reset();
    m_knownLoss.clear();
}

bool TestClusterFaults::meet(int a, int b)
{
    // The database outlives each test: every test has users of its own.
    static int meetings = 0;
    ++meetings;
    m_alice = std::make_unique<Side>(*m_rig, QStringLiteral("alice%1").arg(meetings));
    m_bob = std::make_unique<Side>(*m_rig, QStringLiteral("bob%1").arg(meetings));
    if (!m_alice->client().registerAccount() || !m_bob->client().registerAccount())
        return false;
    // The sessions stay in the test's keyring (with-keyring): a shell started again, on any
    // instance, is logged in already.
    if (!m_alice->connectTo(a) || !m_bob->connectTo(b))
        return false;
    m_alice->meet(m_bob->client().id());
    m_bob->meet(m_alice->client().id());
    return true;
}

void TestClusterFaults::expectAllShownOnce(int aliceMade, int bobMade)
{
    QTest::qWaitFor(
        [&] {
            m_alice->take();
            m_bob->take();
            return m_alice->made().size() >= aliceMade && m_bob->made().size() >= bobMade
                && m_bob->shown().contains(m_alice->made()) && m_alice->shown().contains(m_bob->made());
        },
        kWaitMs * 2);
    const QSet<QString> lostToBob = m_alice->made() - m_bob->shown();
    const QSet<QString> lostToAlice = m_bob->made() - m_alice->shown();
    if (!m_knownLoss.isEmpty() && !(lostToBob.isEmpty() && lostToAlice.isEmpty()))
        QEXPECT_FAIL("", qPrintable(m_knownLoss), Continue);
    QVERIFY2(lostToBob.isEmpty() && lostToAlice.isEmpty(),
             qPrintable(QStringLiteral("lost: %1 of alice's %2 (%3), %4 of bob's %5 (%6)")
                            .arg(lostToBob.size())
                            .arg(m_alice->made().size())
                            .arg(m_alice->describe(lostToBob))
                            .arg(lostToAlice.size())
                            .arg(m_bob->made().size())
                            .arg(m_bob->describe(lostToAlice))));
    QCOMPARE(m_alice->made().size(), aliceMade);
    QCOMPARE(m_bob->made().size(), bobMade);
    QCOMPARE(m_bob->inbox().twice(), 0);
    QCOMPARE(m_alice->inbox().twice(), 0);
}

void TestClusterFaults::instanceKilledMidBurst_data()
{
    QTest::addColumn<int>("aliceAt");
    QTest::addColumn<int>("bobAt");
    QTest::addColumn<int>("aliceMovesTo");
    QTest::addColumn<int>("bobMovesTo"); // -1: bob's instance lives on
    QTest::addColumn<QString>("knownLoss");
    // Instance 0 is killed every time.
    QTest::newRow("both on the killed instance") << 0 << 0 << 1 << 2 << QString();
    // Bob's frames held for alice's dead instance are kept in the database once the confirmation
    // wait is over; by then alice is on instance 2, whose replay for her may be over: they must
    // reach her there without another connection.
    QTest::newRow("across instances") << 0 << 1 << 2 << -1 << QString();
}

void TestClusterFaults::instanceKilledMidBurst()
{
    QFETCH(int, aliceAt);
    QFETCH(int, bobAt);
    QFETCH(int, aliceMovesTo);
    QFETCH(int, bobMovesTo);
    QFETCH(QString, knownLoss);
    m_knownLoss = knownLoss;
    QVERIFY(meet(aliceAt, bobAt));

    m_alice->burst(m_bob->client().id(), QStringLiteral("burst"), kBurst);
    m_bob->burst(m_alice->client().id(), QStringLiteral("burst"), kBurst);
    QVERIFY(QTest::qWaitFor([&] { m_bob->take(); return m_bob->shown().size() >= kBurst / 5; }, kWaitMs));
    m_rig->kill(0);

    // The shells on the dead instance make the rest of their burst (kept to be sent), then start
    // again on another instance, which sends them on.
    QVERIFY(QTest::qWaitFor([&] { m_alice->take(); return m_alice->made().size() >= kBurst; }, kWaitMs));
    QVERIFY(m_alice->connectTo(aliceMovesTo));
    if (bobMovesTo >= 0) {
        QVERIFY(QTest::qWaitFor([&] { m_bob->take(); return m_bob->made().size() >= kBurst; }, kWaitMs));
        QVERIFY(m_bob->connectTo(bobMovesTo));
    }
    expectAllShownOnce(kBurst, kBurst);
}

void TestClusterFaults::redisRestartedMidRun_data()
{
    QTest::addColumn<int>("aliceAt");
    QTest::addColumn<int>("bobAt");
    QTest::addColumn<QString>("knownLoss");
    QTest::newRow("one instance") << 0 << 0 << QString();
    // Frames for bob sent while the instances' presence is not back in Redis yet are kept for him
    // as for a user who is away, and instance 1, where he is connected, is not told (seen now and
    // then: a few of the "after" frames).
    QTest::newRow("across instances") << 0 << 1
                                      << QStringLiteral("frames kept while presence is rebuilt reach a connected "
                                                        "recipient only when he reconnects");
}

void TestClusterFaults::redisRestartedMidRun()
{
    QFETCH(int, aliceAt);
    QFETCH(int, bobAt);
    QFETCH(QString, knownLoss);
    m_knownLoss = knownLoss;
    QVERIFY(meet(aliceAt, bobAt));

    m_alice->burst(m_bob->client().id(), QStringLiteral("before"), kBurst);
    m_bob->burst(m_alice->client().id(), QStringLiteral("before"), kBurst);
    QVERIFY(QTest::qWaitFor([&] { m_bob->take(); return m_bob->shown().size() >= kBurst / 5; }, kWaitMs));
    QVERIFY(m_rig->restartRedis());

    // The same instances and shells carry on: what was sent around the restart and after it arrives.
    m_alice->burst(m_bob->client().id(), QStringLiteral("after"), 20);
    m_bob->burst(m_alice->client().id(), QStringLiteral("after"), 20);
    expectAllShownOnce(kBurst + 20, kBurst + 20);
    for (int i = 0; i < m_rig->size(); ++i)
        QVERIFY(m_rig->instance(i).running());
}

void TestClusterFaults::postgresStoppedAndStarted_data()
{
    redisRestartedMidRun_data();
}

void TestClusterFaults::postgresStoppedAndStarted()
{
    QFETCH(int, aliceAt);
    QFETCH(int, bobAt);
    QVERIFY(meet(aliceAt, bobAt));
    m_alice->burst(m_bob->client().id(), QStringLiteral("before"), 10);
    QVERIFY(QTest::qWaitFor([&] { m_bob->take(); return m_bob->shown().size() >= 10; }, kWaitMs));
    m_rig->takeLogs();

    QVERIFY(m_rig->postgres().stop());
    // Without its database an instance takes no one in, and says why in its log.
    CliClient carol(m_rig->instance(bobAt), QStringLiteral("carol-") + m_alice->client().name());
    const CliRun refused = carol.json({QStringLiteral("register"), carol.name(), QStringLiteral("secret-pass-1")});
    QVERIFY(refused.exitCode != 0);
    QVERIFY2(!refused.errText().contains(QStringLiteral("用户名已存在")), qPrintable(refused.errText()));
    QByteArray logged;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     logged += m_rig->takeLogs();
                     return logged.contains("[DB] The database cannot be reached");
                 },
                 kWaitMs),
             logged.constData());
    m_alice->burst(m_bob->client().id(), QStringLiteral("meanwhile"), 20);

    // Once it is back the service resumes with the same instances: what was sent meanwhile arrives.
    QVERIFY(m_rig->postgres().start());
    QVERIFY(QTest::qWaitFor([&] { return carol.registerAccount(); }, kWaitMs));
    m_alice->burst(m_bob->client().id(), QStringLiteral("after"), 10);
    expectAllShownOnce(40, 0);
}

QTEST_GUILESS_MAIN(TestClusterFaults)
#include "tst_cluster_faults.moc"
