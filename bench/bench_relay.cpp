// Relay load: frames per second and p50/p99 latency through oskel-server with 100 and 1000
// connected clients on loopback, and peak server RSS; the same load through a plain Node.js
// "ws" relay (bench/node-relay) in the same run, and the ratio. Bounded in clients and time.
//
//   bench_relay [--seconds N] [--clients 100,1000] [--rounds N] [--no-node]
//
// Pairs of clients bounce "chat-relay" frames: each pair keeps a few frames in flight, and
// every frame received is answered with a new one to the partner. Every relayed frame counts.
#include "bench_relay_load.h"
#include "bench_server_process.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/resource.h>

namespace {
using namespace BenchServer;

void printRow(const char *name, int clients, const LoadResult &r)
{
    std::printf("%-12s %7d %12.0f %10.2f %10.2f %10lld\n", name, clients, r.framesPerSecond,
                r.p50Ms, r.p99Ms, static_cast<long long>(r.frames));
}

} // namespace

int main(int argc, char *argv[])
{
    // The load threads poll a thousand sockets: Qt's own poll loop is cheaper than GLib's.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Measured seconds per run."),
                               QStringLiteral("N"), QStringLiteral("2"));
    QCommandLineOption clientsOpt(QStringLiteral("clients"), QStringLiteral("Client counts."),
                                  QStringLiteral("LIST"), QStringLiteral("100,1000"));
    QCommandLineOption roundsOpt(QStringLiteral("rounds"), QStringLiteral("Alternating rounds per client count (best kept)."),
                                 QStringLiteral("N"), QStringLiteral("3"));
    QCommandLineOption noNode(QStringLiteral("no-node"), QStringLiteral("Skip the Node.js relay."));
    parser.addOptions({seconds, clientsOpt, roundsOpt, noNode});
    parser.addHelpOption();
    parser.process(app);

    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    QList<int> counts;
    for (const QString &c : parser.value(clientsOpt).split(u','))
        counts.append(qBound(2, c.toInt(), 2000) & ~1);
    const int maxClients = *std::max_element(counts.begin(), counts.end());
    const int measureMs = qBound(1, parser.value(seconds).toInt(), 30) * 1000;
    const int rounds = qBound(1, parser.value(roundsOpt).toInt(), 10);
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(3 * maxClients + 100))
        std::printf("warning: open-file limit %llu may be too low for %d clients (server and load in one machine)\n",
                    static_cast<unsigned long long>(limit.rlim_cur), maxClients);

    QTemporaryDir dir;
    const QString dataDir = dir.path() + QStringLiteral("/server");
    const QList<BenchUser> users = seedUsers(dataDir, maxClients);

    nlohmann::ordered_json tokens = nlohmann::ordered_json::object();
    for (const BenchUser &u : users)
        tokens[u.token.toStdString()] = {{"id", u.id.toStdString()}, {"username", u.name.toStdString()}};
    QFile tokenFile(dir.path() + QStringLiteral("/tokens.json"));
    tokenFile.open(QIODevice::WriteOnly);
    tokenFile.write(QByteArray::fromStdString(tokens.dump()));
    tokenFile.close();

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    loadavg.open(QIODevice::ReadOnly);
    std::printf("machine: %d cores, load average %s (the relay, its clients and the rest share them)\n",
                QThread::idealThreadCount(), loadavg.readAll().split(' ').value(0).constData());
    LoadGenerator load(2); // two threads of clients
    std::printf("relay load on loopback: %d s measured per run, best of %d alternating rounds, frames of %d bytes, "
                "%d threads of clients\n",
                measureMs / 1000, rounds, load.frameBytes(), load.threads());
    std::printf("%-12s %7s %12s %10s %10s %10s\n", "relay", "clients", "frames/s", "p50 ms", "p99 ms", "frames");

    // Both relays run side by side (the idle one costs nothing) and take turns, round after
    // round, so that both meet the same background load; the best round of each is kept.
    struct Relay
    {
        QString name;
        QProcess process;
        quint16 port = 0;
    };
    std::vector<std::unique_ptr<Relay>> relays;
    {
        auto server = std::make_unique<Relay>();
        server->name = QStringLiteral("oskel-server");
        server->process.setProcessChannelMode(QProcess::MergedChannels);
        server->port = freePort();
        server->process.start(QStringLiteral(OSKEL_SERVER_BIN),
                              {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(server->port),
                               QStringLiteral("--data-dir"), dataDir,
                               // Every client of the load comes from 127.0.0.1; users of a real
                               // server come from many addresses.
                               QStringLiteral("--max-connections-per-address"), QString::number(maxClients + 64)});
        if (!waitForPort(server->process, "Listening on http://127.0.0.1:"))
            qFatal("oskel-server did not start");
        relays.push_back(std::move(server));
    }
    const QString nodeDir = QStringLiteral(NODE_RELAY_DIR);
    const bool haveNode = !parser.isSet(noNode) && QFile::exists(nodeDir + QStringLiteral("/node_modules/ws/package.json"));
    if (haveNode) {
        auto node = std::make_unique<Relay>();
        node->name = QStringLiteral("node-ws");
        node->process.setProcessChannelMode(QProcess::MergedChannels);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("TOKENS_FILE"), tokenFile.fileName());
        node->process.setProcessEnvironment(env);
        node->process.start(QStringLiteral("node"), {nodeDir + QStringLiteral("/relay.js")});
        node->port = waitForPort(node->process, "listening ");
        if (!node->port)
            qFatal("the Node.js relay did not start");
        relays.push_back(std::move(node));
    } else if (!parser.isSet(noNode)) {
        std::printf("node-ws: skipped (run \"npm install\" in %s)\n", qPrintable(nodeDir));
    }

    QMap<QString, QMap<int, LoadResult>> results;
    QMap<QString, qint64> peaks;
    for (int n : counts) {
        for (int round = 0; round < rounds; ++round) {
            for (const auto &relay : relays) {
                const LoadResult r = load.run(QStringLiteral("ws://127.0.0.1:%1/ws?token=").arg(relay->port),
                                              users.mid(0, n), measureMs);
                LoadResult &best = results[relay->name][n];
                if (r.framesPerSecond > best.framesPerSecond)
                    best = r;
            }
        }
        for (const auto &relay : relays)
            printRow(qPrintable(relay->name), n, results[relay->name][n]);
        std::fflush(stdout);
    }
    for (const auto &relay : relays) {
        peaks[relay->name] = statusKiB(relay->process.processId(), "VmHWM");
        stopProcess(relay->process);
    }

    std::printf("\npeak RSS with %d clients: oskel-server %lld KiB", maxClients,
                static_cast<long long>(peaks.value(QStringLiteral("oskel-server"))));
    if (haveNode)
        std::printf(", node-ws %lld KiB", static_cast<long long>(peaks.value(QStringLiteral("node-ws"))));
    std::printf("\n");
    if (haveNode) {
        for (int n : counts) {
            const LoadResult &a = results[QStringLiteral("oskel-server")][n];
            const LoadResult &b = results[QStringLiteral("node-ws")][n];
            std::printf("ratio oskel-server / node-ws at %d clients: throughput %.2f, p50 %.2f, p99 %.2f\n", n,
                        b.framesPerSecond > 0 ? a.framesPerSecond / b.framesPerSecond : 0.0,
                        b.p50Ms > 0 ? a.p50Ms / b.p50Ms : 0.0, b.p99Ms > 0 ? a.p99Ms / b.p99Ms : 0.0);
        }
    }
    return 0;
}
