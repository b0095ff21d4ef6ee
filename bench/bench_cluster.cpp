// Relay throughput of 1, 2 and 3 oskel-server instances on one PostgreSQL and one Redis under the
// same multi-threaded load (bench_relay's generator): the clients are spread over the instances
// and, with two or three, every pair's partners are on different instances chosen at random, so
// every frame crosses from one instance to another. Rounds alternate 1, 2, 3; prints the medians
// of frames per second and p50/p99 latency, the ratios to one instance (goal: 1.7x with two and
// 2.4x with three) and the load average. The clients either use the ack extension, as oskel's
// do (a crossing frame is held in memory until the recipient's "received" comes back), or are
// clients of the first protocol (a crossing frame is kept in PostgreSQL until delivered there).
// Run under tests/support/with-postgres:
//
//   with-postgres bench_cluster [--clients N] [--seconds S] [--rounds R] [--threads T]
//                               [--relay-threads default,0] [--protocol ack,legacy]
#include "bench_relay_load.h"
#include "kept_frames.h"
#include "support/redis_fixture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

namespace {
using namespace BenchServer;

constexpr int kMaxInstances = 3;

struct Instance
{
    QProcess process;
    quint16 port = 0;
};

// kMaxInstances servers on the database and Redis; relayThreads empty: the server's default.
std::vector<std::unique_ptr<Instance>> startInstances(const QString &database, const QString &redis,
                                                      const QString &dir, const QString &relayThreads)
{
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < kMaxInstances; ++i) {
        auto instance = std::make_unique<Instance>();
        instance->process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"),
                         dir + QStringLiteral("/instance%1").arg(i), QStringLiteral("--database"), database,
                         QStringLiteral("--files-dir"), dir + QStringLiteral("/files"), QStringLiteral("--redis"),
                         redis, QStringLiteral("--max-connections-per-address"), QStringLiteral("100000")};
        if (!relayThreads.isEmpty())
            args << QStringLiteral("--relay-threads") << relayThreads;
        instance->process.start(QStringLiteral(OSKEL_SERVER_BIN), args);
        instance->port = waitForPort(instance->process, "Listening on http://127.0.0.1:");
        if (instance->port == 0)
            qFatal("instance %d did not start: %s", i, instance->process.readAll().constData());
        instances.push_back(std::move(instance));
    }
    return instances;
}

// Each user's instance among the first n: pair k's two users on different instances (n > 1).
QList<QString> spread(const std::vector<std::unique_ptr<Instance>> &instances, int n, qsizetype users,
                      QRandomGenerator &random)
{
    QList<QString> prefixes;
    for (qsizetype i = 0; i + 1 < users; i += 2) {
        const int first = int(random.bounded(n));
        const int second = n == 1 ? first : (first + 1 + int(random.bounded(n - 1))) % n;
        for (int at : {first, second})
            prefixes.append(QStringLiteral("ws://127.0.0.1:%1/ws?token=").arg(instances[size_t(at)]->port));
    }
    return prefixes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption clientsOpt(QStringLiteral("clients"), QStringLiteral("clients (pairs x 2)"),
                                        QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("measured seconds a round"),
                                        QStringLiteral("S"), QStringLiteral("3"));
    const QCommandLineOption roundsOpt(QStringLiteral("rounds"), QStringLiteral("rounds of 1, 2, 3 instances"),
                                       QStringLiteral("R"), QStringLiteral("3"));
    const QCommandLineOption threadsOpt(QStringLiteral("threads"), QStringLiteral("load generator threads"),
                                        QStringLiteral("T"), QStringLiteral("4"));
    const QCommandLineOption relayThreadsOpt(QStringLiteral("relay-threads"),
                                             QStringLiteral("the instances' --relay-threads, comma-separated runs"),
                                             QStringLiteral("LIST"), QStringLiteral("default"));
    const QCommandLineOption protocolOpt(QStringLiteral("protocol"),
                                         QStringLiteral("the clients' protocol, comma-separated runs: ack, legacy"),
                                         QStringLiteral("LIST"), QStringLiteral("ack,legacy"));
    parser.addOptions({clientsOpt, secondsOpt, roundsOpt, threadsOpt, relayThreadsOpt, protocolOpt});
    parser.process(app);

    const QString database = qEnvironmentVariable("OSKEL_TEST_POSTGRES");
    if (database.isEmpty() || !RedisFixture::available()) {
        std::fprintf(stderr, "bench_cluster needs PostgreSQL (run it under tests/support/with-postgres) and redis-server\n");
        return 1;
    }
    const int clients = std::max(2, parser.value(clientsOpt).toInt()) & ~1;
    const int measureMs = parser.value(secondsOpt).toInt() * 1000;
    const int rounds = std::max(1, parser.value(roundsOpt).toInt());

    QTemporaryDir dir;
    const QList<BenchUser> users = seedUsers(dir.filePath(QStringLiteral("seed")), clients);
    KeptFrames::copyAccounts(dir.filePath(QStringLiteral("seed")), database);
    RedisFixture redis;
    if (!redis.start())
        qFatal("redis-server did not start");
    QRandomGenerator random(1);

    std::printf("%d clients, %d generator threads, %d s a round, %d rounds; load average %s\n", clients,
                parser.value(threadsOpt).toInt(), measureMs / 1000, rounds, loadAverage().constData());
    for (const QString &relayThreads : parser.value(relayThreadsOpt).split(u','))
    for (const QString &protocol : parser.value(protocolOpt).split(u',')) {
        auto instances = startInstances(database, QStringLiteral("unix://") + redis.address().socketPath, dir.path(),
                                         relayThreads == QLatin1String("default") ? QString() : relayThreads);
        LoadGenerator load(parser.value(threadsOpt).toInt());
        load.setAckMode(protocol == QLatin1String("ack"));
        std::map<int, std::vector<LoadResult>> results;
        for (int round = 0; round < rounds; ++round) {
            for (int n = 1; n <= kMaxInstances; ++n) {
                load.connect(spread(instances, n, users.size(), random), users);
                results[n].push_back(load.measure(measureMs));
                load.disconnect();
            }
        }
        std::printf("\n--relay-threads %s, %s clients  (load average %s)\n", qPrintable(relayThreads),
                    qPrintable(protocol), loadAverage().constData());
        std::printf("%-10s %12s %10s %10s %8s\n", "instances", "frames/s", "p50 ms", "p99 ms", "ratio");
        const double one = medianOf(results[1]).framesPerSecond;
        for (const auto &[n, rows] : results) {
            const LoadResult m = medianOf(rows);
            std::printf("%-10d %12.0f %10.2f %10.2f %7.2fx\n", n, m.framesPerSecond, m.p50Ms, m.p99Ms,
                        one > 0 ? m.framesPerSecond / one : 0.0);
        }
        for (auto &instance : instances)
            stopProcess(instance->process);
        std::fflush(stdout);
    }
    std::printf("goal: 1.70x with 2 instances, 2.40x with 3; load average %s\n", loadAverage().constData());
    return 0;
}
