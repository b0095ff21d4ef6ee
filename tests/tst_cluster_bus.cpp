// Instances linked through a real redis-server: frames between them (batched, binary, large),
// broadcasts, presence across instances, a killed instance's users going offline, and Redis
// down at start or restarted under running instances.
#include "cluster_bus.h"
#include "cluster_presence.h"
#include "support/redis_fixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Passed to ClusterPresence with the refresh interval below. Five refreshes fit into one TTL, so a
// single late one does not make a living instance expire.
constexpr int kTtlMs = 1000;
constexpr int kRefreshMs = 200;

// One instance: its bus and presence, log lines kept.
struct Instance
{
    // Without an id each bus ends up with one of its own, which the frame test checks.
    // Construction only starts bus and presence; the connection comes up later in the event loop,
    // so callers use waitAvailable() before they rely on it.
    explicit Instance(const RedisAddress &address, const QByteArray &id = {})
        : bus(ClusterBus::Settings{address, id, 256 * 1024, {1000, 20, 200},
                                   [this](const QString &line) { log.append(line); }})
        , presence(bus, {kTtlMs, kRefreshMs})
    {
        bus.start();
        presence.start();
    }

    // The order of the members matters: the bus logs into this list through a captured pointer,
    // and presence refers to the bus. Each is thus built after what it uses and destroyed before
    // it.
    QStringList log;
    ClusterBus bus;
    ClusterPresence presence;
};

bool waitAvailable(Instance &instance)
{
    // Runs the event loop while it waits, so the other instances of the test make progress as
    // well. Gives false after 5 seconds.
    return QTest::qWaitFor([&] { return instance.bus.isAvailable(); }, 5000);
}

// The helper process: one instance holding a link of user "carol" until it is killed.
int holdPresence(const QString &socketPath)
{
    RedisAddress address;
    address.socketPath = socketPath;
    // The fixed id lets the parent test name this instance in its comparison.
    Instance instance(address, "helper");
    QObject::connect(&instance.bus, &ClusterBus::availabilityChanged, [&](bool up) {
        if (up) {
            instance.presence.linkOpened(QStringLiteral("carol"));
            std::printf("ready\n");
            // Output to a pipe is buffered in blocks, and the killed process never gets to flush
            // it on exit.
            std::fflush(stdout);
        }
    });
    return QCoreApplication::exec();
}

} // namespace

// Each test that needs Redis starts a server of its own, so keys left behind by one test cannot
// show up in another. Several instances live in this one process and share its event loop, which
// runs only inside the waits.
class TstClusterBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!RedisFixture::available())
            QSKIP("redis-server is not installed (scripts/setup installs it)");
    }

    void wireRefusesTruncatedMessages()
    {
        QByteArray message = ClusterWire::begin("origin");
        // The explicit length of 6 keeps the leading zero byte, at which a plain string literal
        // would end. The second record shows that an empty user and body are valid.
        ClusterWire::append(&message, {1, "user", QByteArray("\0frame", 6)});
        ClusterWire::append(&message, {2, "", ""});
        const std::optional<ClusterWire::Message> whole = ClusterWire::decode(message);
        QVERIFY(whole);
        QCOMPARE(whole->origin, QByteArray("origin"));
        QCOMPARE(whole->records.size(), 2);
        QCOMPARE(whole->records.at(0).body, QByteArray("\0frame", 6));
        // Tries every proper prefix, from no bytes at all to one byte short of the whole, so each
        // field is cut at every position.
        for (qsizetype cut = 0; cut < message.size(); ++cut) {
            const std::optional<ClusterWire::Message> part = ClusterWire::decode(message.left(cut));
            // Only a cut between records reads as a (shorter) message.
            QVERIFY(!part || part->records.size() < 2);
        }
    }

    void framesGoToTheirInstanceBatchedAndWhole()
    {
        RedisFixture server;
        QVERIFY(server.start());
        Instance a(server.address()), b(server.address());
        QVERIFY(waitAvailable(a) && waitAvailable(b));
        // Frames are addressed by instance id, so two equal ids would send them to the wrong
        // place.
        QVERIFY(a.bus.instanceId() != b.bus.instanceId());
        QSignalSpy atB(&b.bus, &ClusterBus::received);
        QSignalSpy atA(&a.bus, &ClusterBus::received);

        QList<bool> results;
        // The byte 0xff does not occur in valid UTF-8, so a body treated as text on the way would
        // not arrive equal.
        const QByteArray large(4 * 1024 * 1024, '\xff');
        for (int i = 0; i < 100; ++i)
            a.bus.send(b.bus.instanceId(), ClusterBus::Kind::Frame, "bob", "frame " + QByteArray::number(i),
                       nullptr, [&](bool ok) { results.append(ok); });
        a.bus.send(b.bus.instanceId(), ClusterBus::Kind::Frame, "bob", large, nullptr,
                   [&](bool ok) { results.append(ok); });
        a.bus.send(b.bus.instanceId(), ClusterBus::Kind::Confirmed, "bob", "msg-1", nullptr,
                   [&](bool ok) { results.append(ok); });
        // 100 small frames, the large one and the confirmed one make 102. The longer timeout
        // leaves room for the 4 MiB body.
        QTRY_COMPARE_WITH_TIMEOUT(atB.size(), 102, 10'000);
        QCOMPARE(results, QList<bool>(102, true));
        // The index stands for the sending order, so this also proves that batching neither
        // reorders nor merges frames. The signal's arguments are kind, user, body and the sender's
        // instance id.
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(atB.at(i).at(1).toByteArray(), QByteArray("bob"));
            QCOMPARE(atB.at(i).at(2).toByteArray(), "frame " + QByteArray::number(i));
            QCOMPARE(atB.at(i).at(3).toByteArray(), a.bus.instanceId());
        }
        // QVERIFY is used so that a failure does not try to print the 4 MiB body.
        QVERIFY(atB.at(100).at(2).toByteArray() == large);
        QCOMPARE(atB.at(101).at(0).value<ClusterBus::Kind>(), ClusterBus::Kind::Confirmed);
        QCOMPARE(atA.size(), 0);

        // An instance nobody runs: the sender learns that the frame went nowhere.
        std::optional<bool> gone;
        a.bus.send("no-such-instance", ClusterBus::Kind::Frame, "bob", "x", nullptr, [&](bool ok) { gone = ok; });
        // The optional keeps "no answer yet" apart from the answer false.
        QTRY_VERIFY(gone.has_value());
        QCOMPARE(*gone, false);
    }

    void broadcastsReachTheOthersOnly()
    {
        RedisFixture server;
        QVERIFY(server.start());
        Instance a(server.address()), b(server.address()), c(server.address());
        QVERIFY(waitAvailable(a) && waitAvailable(b) && waitAvailable(c));
        QSignalSpy atA(&a.bus, &ClusterBus::broadcastReceived), atB(&b.bus, &ClusterBus::broadcastReceived), atC(&c.bus, &ClusterBus::broadcastReceived);
        a.bus.broadcast(ClusterBus::Event::GroupChanged, "group-1", "members");
        QTRY_COMPARE(atB.size(), 1);
        QTRY_COMPARE(atC.size(), 1);
        QCOMPARE(atB.at(0).at(0).value<ClusterBus::Event>(), ClusterBus::Event::GroupChanged);
        QCOMPARE(atB.at(0).at(1).toByteArray(), QByteArray("group-1"));
        // Checked after both other instances have received the event, when an echo to the sender
        // had its chance to arrive.
        QCOMPARE(atA.size(), 0);
    }

    void presenceIsSharedAcrossInstances()
    {
        RedisFixture server;
        QVERIFY(server.start());
        Instance a(server.address()), b(server.address());
        QVERIFY(waitAvailable(a) && waitAvailable(b));
        QSignalSpy changedAtB(&b.presence, &ClusterPresence::presenceChanged);

        a.presence.linkOpened("alice");
        a.presence.linkOpened("alice"); // a second link: one instance, counted twice
        b.presence.linkOpened("bob");
        // Only other instances are listed, here Alice's one instance despite her two links.
        QTRY_COMPARE(b.presence.instancesOf("alice"), QList<QByteArray>{a.bus.instanceId()});
        QTRY_COMPARE(a.presence.onlineUsers(), (QStringList{"alice", "bob"}));
        QCOMPARE(b.presence.onlineUsers(), (QStringList{"alice", "bob"}));
        QCOMPARE(changedAtB.size(), 2); // bob here, alice there: once each

        // alice on both: each instance lists the other; closing one of a's two links changes nothing.
        b.presence.linkOpened("alice");
        a.presence.linkClosed("alice");
        // From a's side the list names b and leaves out a itself, although a still holds one link.
        QTRY_COMPARE(a.presence.instancesOf("alice"), QList<QByteArray>{b.bus.instanceId()});
        QCOMPARE(b.presence.instancesOf("alice"), QList<QByteArray>{a.bus.instanceId()});
        // This closes the last link on a. Only now does b drop a from the list, and since Alice
        // stays online through b, no change is signalled.
        a.presence.linkClosed("alice");
        QTRY_VERIFY(b.presence.instancesOf("alice").isEmpty());
        QVERIFY(b.presence.isOnline("alice")); // still has b's link
        QCOMPARE(changedAtB.size(), 2);

        // A third instance started later reads what the others hold.
        Instance c(server.address());
        QVERIFY(waitAvailable(c));
        QTRY_COMPARE(c.presence.onlineUsers(), (QStringList{"alice", "bob"}));
        // The late instance finds Alice on b alone, as a gave up its last link before.
        QCOMPARE(c.presence.instancesOf("alice"), QList<QByteArray>{b.bus.instanceId()});
        b.presence.linkClosed("alice");
        // b held Alice's only remaining link, so closing it takes her offline for c.
        QTRY_COMPARE(c.presence.onlineUsers(), QStringList{"bob"});
    }

    void killedInstanceGoesOfflineWithinTheTtl()
    {
        RedisFixture server;
        QVERIFY(server.start());
        Instance a(server.address());
        QVERIFY(waitAvailable(a));
        QSignalSpy changed(&a.presence, &ClusterPresence::presenceChanged);
        QProcess helper;
        // The helper is this same test program, started with the switch that main() handles. A
        // separate process is needed because an instance inside the test could not be killed
        // without its destructors.
        helper.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-presence"), server.address().socketPath});
        QTRY_VERIFY_WITH_TIMEOUT(a.presence.isOnline("carol"), 10'000);
        QCOMPARE(a.presence.instancesOf("carol"), QList<QByteArray>{"helper"});
        QCOMPARE(changed.size(), 1);

        QElapsedTimer sinceKill;
        helper.kill(); // SIGKILL: no goodbye
        helper.waitForFinished();
        // Started only when the process is gone, so the time it takes to die is not counted.
        sinceKill.start();
        QTRY_VERIFY_WITH_TIMEOUT(!a.presence.isOnline("carol"), 5000);
        // The limit is 1000 + 2 * 200 + 500 = 1900 ms: the TTL, two refresh rounds for a to
        // notice, and some slack.
        QVERIFY2(sinceKill.elapsed() <= kTtlMs + 2 * kRefreshMs + 500, qPrintable(QString::number(sinceKill.elapsed())));
        QCOMPARE(changed.size(), 2);
        // The second argument is the online flag; the first change brought Carol online and this
        // one takes her off.
        QCOMPARE(changed.at(1).at(1).toBool(), false);
        // The instance does not count itself, so with the helper gone the list is empty.
        QVERIFY(a.presence.liveInstances().isEmpty());
    }

    void instanceTakenForDeadWritesItselfAgain()
    {
        RedisFixture server;
        QVERIFY(server.start());
        Instance a(server.address());
        QVERIFY(waitAvailable(a));
        a.presence.linkOpened("alice");
        // A bare connection beside the bus, used to change and read the keys directly without a
        // taking part.
        RedisConnection redis(server.address());
        redis.open();
        QTRY_VERIFY(redis.isConnected());
        // What another instance's refresh does to an instance whose key expired (a stalled loop):
        // the key and the hash go while the instance itself lives on.
        redis.command({"DEL", "oskel:instance:" + a.bus.instanceId(), "oskel:links:" + a.bus.instanceId()});
        std::optional<QByteArray> links;
        // Each call sends a new HGET and waits for its reply. The exchange empties the optional
        // again, so a retry cannot pass on an old answer. The expected "1" is Alice's single link.
        const auto readLinks = [&] {
            redis.command({"HGET", "oskel:links:" + a.bus.instanceId(), "alice"}, nullptr,
                          [&](const RedisReply &reply) { links = reply.text; });
            return QTest::qWaitFor([&] { return links.has_value(); }, 5000) && std::exchange(links, {}) == "1";
        };
        QTRY_VERIFY_WITH_TIMEOUT(readLinks(), 5000);
        Instance b(server.address());
        // A newly started instance has no memory of Alice, so seeing her shows that both the key
        // and the hash are back in Redis.
        QTRY_VERIFY_WITH_TIMEOUT(b.presence.isOnline("alice"), 5000);
    }

    void redisDownAtStartIsLoggedAndServiceStartsWhenItComes()
    {
        RedisFixture server;
        // The fixture knows its address before it runs, so the instance can be pointed at a server
        // that does not exist yet.
        Instance a(server.address());
        QTRY_VERIFY_WITH_TIMEOUT(!a.log.isEmpty(), 5000);
        QVERIFY2(a.log.last().startsWith(QStringLiteral("[Cluster] Redis unreachable at unix://")), qPrintable(a.log.last()));
        QVERIFY(!a.bus.isAvailable());
        std::optional<bool> sent;
        a.bus.send("anyone", ClusterBus::Kind::Frame, "bob", "x", nullptr, [&](bool ok) { sent = ok; });
        QTRY_VERIFY(sent.has_value());
        QCOMPARE(*sent, false); // refused, not dropped silently
        // Opened while nothing can be written; the instance has to remember the link and publish
        // it once connected.
        a.presence.linkOpened("alice");

        QVERIFY(server.start());
        QVERIFY(waitAvailable(a));
        QVERIFY(a.log.last().startsWith(QStringLiteral("[Cluster] Redis reachable at")));
        Instance b(server.address());
        QTRY_VERIFY_WITH_TIMEOUT(b.presence.isOnline("alice"), 5000); // written when Redis came
    }

    void redisRestartedMidRunRestoresServiceAndPresence()
    {
        RedisFixture server;
        QVERIFY(server.start());
        Instance a(server.address()), b(server.address());
        QVERIFY(waitAvailable(a) && waitAvailable(b));
        a.presence.linkOpened("alice");
        b.presence.linkOpened("bob");
        QTRY_VERIFY(b.presence.isOnline("alice") && a.presence.isOnline("bob"));
        // Created only after both sides know each other's users, so it counts just the changes
        // from here on.
        QSignalSpy changedAtB(&b.presence, &ClusterPresence::presenceChanged);

        server.stop(); // comes back empty: no persistence
        // Both must have noticed the loss first; otherwise waitAvailable() below could return on
        // the old state.
        QTRY_VERIFY(!a.bus.isAvailable() && !b.bus.isAvailable());
        QVERIFY(a.log.last().startsWith(QStringLiteral("[Cluster] Redis unreachable")));
        a.presence.linkOpened("dave"); // while Redis is away
        QVERIFY(server.start());
        QVERIFY(waitAvailable(a) && waitAvailable(b));

        QTRY_VERIFY_WITH_TIMEOUT(b.presence.isOnline("dave"), 5000);
        QSignalSpy atB(&b.bus, &ClusterBus::received);
        std::optional<bool> sent;
        a.bus.send(b.bus.instanceId(), ClusterBus::Kind::Frame, "bob", "after", nullptr, [&](bool ok) { sent = ok; });
        QTRY_COMPARE(atB.size(), 1);
        QCOMPARE(sent, std::optional<bool>(true));
        // Beyond the grace after the restart both still see each other's users: nothing flapped.
        QTest::qWait(kTtlMs + 3 * kRefreshMs);
        // The wait of 1000 + 3 * 200 = 1600 ms outlasts the TTL, so entries that were not written
        // anew after the restart would have expired by now.
        QCOMPARE(b.presence.onlineUsers(), (QStringList{"alice", "bob", "dave"}));
        QCOMPARE(a.presence.onlineUsers(), (QStringList{"alice", "bob", "dave"}));
        QCOMPARE(changedAtB.size(), 1); // dave only
    }
};

// A main of its own replaces the usual macro because the program has two roles. The switch is
// checked before Qt Test sees the arguments, as it would reject an option it does not know.
int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--hold-presence") {
        QCoreApplication app(argc, argv);
        return holdPresence(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TstClusterBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cluster_bus.moc"
