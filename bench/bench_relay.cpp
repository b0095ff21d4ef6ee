// Relay load: frames per second and p50/p99 latency through oskel-server with 100 and 1000
// connected clients on loopback, and peak server RSS; the same load through a plain Node.js
// "ws" relay (bench/node-relay) and a plain Go relay on gorilla/websocket (bench/go-relay) in the
// same run, and the ratios. Bounded in clients and time.
//
//   bench_relay [--seconds N] [--clients 100,1000] [--rounds N] [--load-threads N]
//               [--idle-links N] [--no-node] [--no-go] [--go-procs N] [--oskel "NAME=PROGRAM ARG..."]...
//               [--oskel-dispatchers qt,epoll] [--postgres URL] [--kept-frames N]
//
// Pairs of clients bounce "chat-relay" frames: each pair keeps a few frames in flight, and
// every frame received is answered with a new one to the partner. Every relayed frame counts.
// The Node relay runs where the "ws" package is found (bench/node-relay/node_modules, or
// Debian's node-ws); the Go relay is built at run time, offline, from Debian's
// golang-github-gorilla-websocket-dev sources where `go` is found; either is skipped otherwise.
//
// With --idle-links N, each relay also gives the combined figure: the largest client count
// connected, its load measured alone, then N idle links (bench/idle_links.h, of 100 more users)
// opened while those clients are held, the relay's RSS per idle link and the time for the N to
// connect, and the same load measured again with the idle links held.
//
// With --postgres URL (an empty PostgreSQL database, tests/support/with-postgres makes one), a
// second oskel-server ("oskel-pg") keeps its tables there and takes its turns with the others.
// With --kept-frames N, each oskel-server also gets the database-heavy case: half the clients
// send N frames each to the other half, who are away, and then come back for them.
#include "bench_relay_load.h"
#include "bench_server_process.h"
#include "idle_links.h"
#include "kept_frames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <csignal>
#include <sys/resource.h>

namespace {
using namespace BenchServer;

constexpr int kIdleUsers = 100; // idle links are spread over these (see bench_relay_links)

struct Relay
{
    QString name;
    QProcess process;
    quint16 port = 0;
    qint64 pid() const { return process.processId(); }
};

void printRow(const QString &name, int clients, const LoadResult &r)
{
    std::printf("%-12s %7d %12.0f %10.2f %10.2f %10lld\n", qPrintable(name), clients, r.framesPerSecond, r.p50Ms,
                r.p99Ms, static_cast<long long>(r.frames));
    std::fflush(stdout);
}

// One oskel-server to measure: its name in the tables, its program and extra arguments.
struct OskelVariant
{
    QString name = QStringLiteral("oskel-server");
    QString program = QStringLiteral(OSKEL_SERVER_BIN);
    QStringList args;
};

std::unique_ptr<Relay> startOskel(const QString &dataDir, int maxLinks, const OskelVariant &variant = {})
{
    auto relay = std::make_unique<Relay>();
    relay->name = variant.name;
    relay->process.setProcessChannelMode(QProcess::MergedChannels);
    relay->port = freePort();
    // Every client of the load comes from 127.0.0.1 (idle links from a few loopback addresses);
    // users of a real server come from many addresses.
    const QString cap = QString::number(maxLinks + 1000);
    relay->process.start(variant.program,
                         QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(relay->port),
                                     QStringLiteral("--data-dir"), dataDir, QStringLiteral("--max-connections"), cap,
                                     QStringLiteral("--max-connections-per-address"), cap}
                             + variant.args);
    if (!waitForPort(relay->process, "Listening on http://127.0.0.1:"))
        qFatal("oskel-server did not start");
    return relay;
}

// A relay of bench/ that reads its tokens from a file and prints "listening <port>".
std::unique_ptr<Relay> startPlain(const QString &name, const QString &program, const QStringList &args,
                                  const QString &tokenFile, const QMap<QString, QString> &extraEnv = {})
{
    auto relay = std::make_unique<Relay>();
    relay->name = name;
    relay->process.setProcessChannelMode(QProcess::MergedChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PORT"), QStringLiteral("0"));
    env.insert(QStringLiteral("TOKENS_FILE"), tokenFile);
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    relay->process.setProcessEnvironment(env);
    relay->process.start(program, args);
    relay->port = waitForPort(relay->process, "listening ");
    if (!relay->port)
        qFatal("%s did not start: %s", qPrintable(name), relay->process.readAll().constData());
    return relay;
}

using Starter = std::function<std::unique_ptr<Relay>()>;

// Starts the Node relay, where the "ws" package is found; a message and no starter otherwise.
Starter nodeStarter(const QString &tokenFile)
{
    const QString dir = QStringLiteral(NODE_RELAY_DIR);
    const QString debianModules = QStringLiteral("/usr/share/nodejs");
    QMap<QString, QString> env;
    if (!QFile::exists(dir + QStringLiteral("/node_modules/ws/package.json"))) {
        if (!QFile::exists(debianModules + QStringLiteral("/ws/package.json"))) {
            std::printf("node-ws: skipped (run \"npm install\" in %s, or install Debian's node-ws)\n", qPrintable(dir));
            return nullptr;
        }
        env.insert(QStringLiteral("NODE_PATH"), debianModules);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        std::printf("node-ws: skipped (no \"node\" on PATH)\n");
        return nullptr;
    }
    return [=] {
        return startPlain(QStringLiteral("node-ws"), QStringLiteral("node"), {dir + QStringLiteral("/relay.js")},
                          tokenFile, env);
    };
}

// Builds the Go relay into buildDir from Debian's gorilla/websocket sources without any module
// download and starts it; a message and no starter where `go` or the sources are missing.
Starter goStarter(const QString &tokenFile, const QString &buildDir, const QString &maxProcs)
{
    const QString go = QStandardPaths::findExecutable(QStringLiteral("go"));
    const QString gopath = QStringLiteral("/usr/share/gocode");
    if (go.isEmpty() || !QFile::exists(gopath + QStringLiteral("/src/github.com/gorilla/websocket/conn.go"))) {
        std::printf("go-gorilla: skipped (install Debian's golang-go and golang-github-gorilla-websocket-dev)\n");
        return nullptr;
    }
    const QString binary = buildDir + QStringLiteral("/go-relay");
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GO111MODULE"), QStringLiteral("off"));
    env.insert(QStringLiteral("GOPATH"), gopath);
    env.insert(QStringLiteral("GOPROXY"), QStringLiteral("off"));
    env.insert(QStringLiteral("GOFLAGS"), QString());
    env.insert(QStringLiteral("CGO_ENABLED"), QStringLiteral("0"));
    env.insert(QStringLiteral("GOCACHE"), buildDir + QStringLiteral("/gocache"));
    build.setProcessEnvironment(env);
    build.setWorkingDirectory(QStringLiteral(GO_RELAY_DIR));
    build.start(go, {QStringLiteral("build"), QStringLiteral("-o"), binary, QStringLiteral("relay.go")});
    if (!build.waitForFinished(120'000) || build.exitCode() != 0) {
        std::printf("go-gorilla: skipped (the build failed: %s)\n", build.readAll().constData());
        return nullptr;
    }
    QMap<QString, QString> runEnv;
    if (!maxProcs.isEmpty())
        runEnv.insert(QStringLiteral("GOMAXPROCS"), maxProcs);
    return [=] { return startPlain(QStringLiteral("go-gorilla"), binary, {}, tokenFile, runEnv); };
}

struct Combined
{
    LoadResult alone;
    LoadResult held;
    IdleLinks::Result links;
    double perLinkKiB = 0;
};

// With BENCH_RELAY_PERF=PREFIX set, `perf record -g` of the relay process over one stretch of
// the combined figure, written to PREFIX.<relay>.<stretch>.
class PerfStretch
{
public:
    PerfStretch(const Relay &relay, const char *stretch)
    {
        const QString prefix = qEnvironmentVariable("BENCH_RELAY_PERF");
        if (prefix.isEmpty())
            return;
        m_perf.start(QStringLiteral("perf"),
                     {QStringLiteral("record"), QStringLiteral("-g"), QStringLiteral("-F"), QStringLiteral("499"),
                      QStringLiteral("-p"), QString::number(relay.pid()), QStringLiteral("-o"),
                      QStringLiteral("%1.%2.%3").arg(prefix, relay.name, QLatin1String(stretch))});
        m_perf.waitForStarted();
        QThread::msleep(300); // perf attaches
    }
    ~PerfStretch()
    {
        if (m_perf.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_perf.processId()), SIGINT);
        m_perf.waitForFinished();
    }

private:
    QProcess m_perf;
};

// The active load alone, then with idle links held, on the same active clients.
Combined runCombined(LoadGenerator &load, const Relay &relay, const QList<BenchUser> &active,
                     const QList<BenchUser> &idleUsers, int idleLinks, int measureMs)
{
    Combined c;
    load.connect(QStringLiteral("ws://127.0.0.1:%1/ws?token=").arg(relay.port), active);
    {
        PerfStretch perf(relay, "alone");
        c.alone = load.measure(measureMs);
    }
    const qint64 before = statusKiB(relay.pid(), "VmRSS");
    IdleLinks links(IdleLinks::Options{idleLinks, 4, 64, 4});
    {
        PerfStretch perf(relay, "connect");
        c.links = links.open(relay.port, idleUsers);
    }
    QThread::msleep(500); // the last presence frames and pongs leave the relay
    c.perLinkKiB = c.links.idle ? double(statusKiB(relay.pid(), "VmRSS") - before) / c.links.idle : 0.0;
    {
        PerfStretch perf(relay, "held");
        c.held = load.measure(measureMs);
    }
    links.close();
    load.disconnect();
    return c;
}

Combined medianOf(const std::vector<Combined> &rounds)
{
    Combined m;
    std::vector<LoadResult> alone, held;
    std::vector<double> kib, seconds, idle, failed;
    for (const Combined &c : rounds) {
        alone.push_back(c.alone);
        held.push_back(c.held);
        kib.push_back(c.perLinkKiB);
        seconds.push_back(c.links.connectSeconds);
        idle.push_back(c.links.idle);
        failed.push_back(c.links.failed);
    }
    m.alone = medianOf(alone);
    m.held = medianOf(held);
    m.perLinkKiB = median(kib);
    m.links.connectSeconds = median(seconds);
    m.links.idle = int(median(idle));
    m.links.failed = int(median(failed));
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    // The load threads poll a thousand sockets: Qt's own poll loop is cheaper than GLib's.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    auto valueOption = [](const char *name, const char *help, const char *value) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("N"),
                                  QString::fromLatin1(value));
    };
    const QCommandLineOption seconds = valueOption("seconds", "Measured seconds per run.", "2");
    const QCommandLineOption clientsOpt = valueOption("clients", "Client counts.", "100,1000");
    const QCommandLineOption roundsOpt = valueOption("rounds", "Alternating rounds per client count (medians printed).", "3");
    const QCommandLineOption threadsOpt = valueOption("load-threads", "Threads of clients generating the load.", "4");
    const QCommandLineOption idleOpt = valueOption("idle-links", "Idle links for the combined figure (0: none).", "0");
    const QCommandLineOption noNode(QStringLiteral("no-node"), QStringLiteral("Skip the Node.js relay."));
    const QCommandLineOption noGo(QStringLiteral("no-go"), QStringLiteral("Skip the Go relay."));
    const QCommandLineOption goProcs = valueOption("go-procs", "GOMAXPROCS of the Go relay (default: Go's, every core).", "");
    const QCommandLineOption postgresOpt(QStringLiteral("postgres"),
                                         QStringLiteral("An empty PostgreSQL database for a second oskel-server."),
                                         QStringLiteral("URL"));
    const QCommandLineOption keptOpt = valueOption("kept-frames", "Frames per sender kept for away users (0: no such case).", "0");
    const QCommandLineOption dispatchersOpt(
        QStringLiteral("oskel-dispatchers"),
        QStringLiteral("oskel-server once per event dispatcher named (qt,epoll), each on a copy of the data, "
                       "taking turns (default: once, on its default)."),
        QStringLiteral("LIST"));
    const QCommandLineOption oskelOpt(QStringLiteral("oskel"),
                                      QStringLiteral("An oskel-server to measure, as \"NAME=PROGRAM [ARG...]\" (repeat for "
                                                     "an A/B of builds or settings; default: this build's)."),
                                      QStringLiteral("VARIANT"));
    parser.addOptions({seconds, clientsOpt, roundsOpt, threadsOpt, idleOpt, noNode, noGo, goProcs, postgresOpt, keptOpt,
                       dispatchersOpt, oskelOpt});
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
    const int idleLinks = qBound(0, parser.value(idleOpt).toInt(), 16'000); // the fd limit is 20,000 a process
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(maxClients + idleLinks + 100))
        std::printf("warning: open-file limit %llu may be too low for %d clients and %d idle links\n",
                    static_cast<unsigned long long>(limit.rlim_cur), maxClients, idleLinks);

    QTemporaryDir dir;
    const QString dataDir = dir.path() + QStringLiteral("/server");
    const QList<BenchUser> users = seedUsers(dataDir, maxClients + (idleLinks ? kIdleUsers : 0));
    const QList<BenchUser> activeUsers = users.mid(0, maxClients);
    const QList<BenchUser> idleUsers = users.mid(maxClients);

    nlohmann::ordered_json tokens = nlohmann::ordered_json::object();
    for (const BenchUser &u : users)
        tokens[u.token.toStdString()] = {{"id", u.id.toStdString()}, {"username", u.name.toStdString()}};
    QFile tokenFile(dir.path() + QStringLiteral("/tokens.json"));
    tokenFile.open(QIODevice::WriteOnly);
    tokenFile.write(QByteArray::fromStdString(tokens.dump()));
    tokenFile.close();

    std::printf("machine: %d cores, load average %s (the relays, their clients and the rest share them)\n",
                QThread::idealThreadCount(), loadAverage().constData());
    LoadGenerator load(qBound(1, parser.value(threadsOpt).toInt(), 16));

    // The relays run side by side (an idle one costs nothing) and take turns, round after round,
    // so that all meet the same background load; the median of the rounds is printed.
    std::vector<OskelVariant> variants;
    for (const QString &text : parser.values(oskelOpt)) {
        QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        const QString head = words.isEmpty() ? QString() : words.takeFirst();
        if (!head.contains(u'='))
            qFatal("--oskel wants NAME=PROGRAM [ARG...]");
        variants.push_back({head.section(u'=', 0, 0), head.section(u'=', 1), words});
    }
    for (const QString &dispatcher : parser.value(dispatchersOpt).split(u',', Qt::SkipEmptyParts))
        variants.push_back({QStringLiteral("oskel-") + dispatcher, QStringLiteral(OSKEL_SERVER_BIN),
                            {QStringLiteral("--event-dispatcher"), dispatcher}});
    if (variants.empty())
        variants.emplace_back();
    const QString postgres = parser.value(postgresOpt);
    if (!postgres.isEmpty()) {
        KeptFrames::copyAccounts(dataDir, postgres);
        variants.push_back({QStringLiteral("oskel-pg"), QStringLiteral(OSKEL_SERVER_BIN), {QStringLiteral("--database"), postgres}});
    }
    std::vector<Starter> starters;
    for (const OskelVariant &variant : variants) {
        // Each its own copy of the seeded data: two servers do not share one database.
        const QString copy = dataDir + u'-' + variant.name;
        QDir().mkpath(copy);
        for (const QFileInfo &f : QDir(dataDir).entryInfoList(QDir::Files))
            QFile::copy(f.filePath(), copy + u'/' + f.fileName());
        starters.push_back([&, variant, copy] { return startOskel(copy, maxClients + idleLinks, variant); });
    }
    if (!parser.isSet(noNode)) {
        if (Starter node = nodeStarter(tokenFile.fileName()))
            starters.push_back(node);
    }
    if (!parser.isSet(noGo)) {
        if (Starter go = goStarter(tokenFile.fileName(), dir.path(), parser.value(goProcs)))
            starters.push_back(go);
    }
    std::vector<std::unique_ptr<Relay>> relays;
    for (const Starter &start : starters)
        relays.push_back(start());

    std::printf("relay load on loopback: %d s measured per run, median of %d alternating rounds, frames of %d bytes, "
                "%d threads of clients; node-ws runs on one thread, go-gorilla on %s\n",
                measureMs / 1000, rounds, load.frameBytes(), load.threads(),
                parser.isSet(goProcs) ? qPrintable(parser.value(goProcs) + QStringLiteral(" (GOMAXPROCS)"))
                                      : "every core (GOMAXPROCS unset)");
    std::printf("%-12s %7s %12s %10s %10s %10s\n", "relay", "clients", "frames/s", "p50 ms", "p99 ms", "frames");
    QMap<QString, QMap<int, LoadResult>> results;
    for (int n : counts) {
        QMap<QString, std::vector<LoadResult>> runs;
        for (int round = 0; round < rounds; ++round) {
            for (const auto &relay : relays)
                runs[relay->name].push_back(load.run(QStringLiteral("ws://127.0.0.1:%1/ws?token=").arg(relay->port),
                                                     activeUsers.mid(0, n), measureMs));
        }
        for (const auto &relay : relays) {
            results[relay->name][n] = medianOf(runs[relay->name]);
            printRow(relay->name, n, results[relay->name][n]);
        }
    }
    if (const int keptEach = qBound(0, parser.value(keptOpt).toInt(), 10'000)) {
        const QList<BenchUser> senders = activeUsers.mid(0, maxClients / 2);
        const QList<BenchUser> away = activeUsers.mid(maxClients / 2);
        std::printf("\nkept frames: %lld senders each send %d frames to a user who is away, who then comes back "
                    "for them; median of %d alternating rounds (load average %s)\n",
                    static_cast<long long>(senders.size()), keptEach, rounds, loadAverage().constData());
        std::printf("%-12s %14s %16s\n", "relay", "kept frames/s", "replayed frames/s");
        QMap<QString, std::vector<double>> kept, replayed;
        for (int round = 0; round < rounds; ++round) {
            for (const auto &relay : relays) {
                if (!relay->name.startsWith(QLatin1String("oskel")))
                    continue;
                const KeptFrames::Result r = KeptFrames::run(relay->port, senders, away, keptEach);
                kept[relay->name].push_back(r.keptPerSecond);
                replayed[relay->name].push_back(r.replayedPerSecond);
            }
        }
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            std::printf("%-12s %14.0f %16.0f\n", qPrintable(it.key()), median(it.value()), median(replayed[it.key()]));
    }
    std::printf("\npeak RSS with %d clients:", maxClients);
    for (const auto &relay : relays)
        std::printf(" %s %lld KiB", qPrintable(relay->name),
                    static_cast<long long>(statusKiB(relay->pid(), "VmHWM")));
    std::printf("\n");
    for (size_t i = 1; i < relays.size(); ++i) {
        for (int n : counts) {
            const LoadResult &a = results[relays[0]->name][n];
            const LoadResult &b = results[relays[i]->name][n];
            std::printf("ratio oskel-server / %s at %d clients: throughput %.2f, p50 %.2f, p99 %.2f\n",
                        qPrintable(relays[i]->name), n, b.framesPerSecond > 0 ? a.framesPerSecond / b.framesPerSecond : 0.0,
                        b.p50Ms > 0 ? a.p50Ms / b.p50Ms : 0.0, b.p99Ms > 0 ? a.p99Ms / b.p99Ms : 0.0);
        }
    }

    if (idleLinks > 0) {
        std::printf("\ncombined: %d active clients, then %d idle links of %d more users opened while they are "
                    "held (load average now %s)\n",
                    maxClients, idleLinks, kIdleUsers, loadAverage().constData());
        std::printf("%-12s %-6s %11s %9s %6s %6s %8s %7s %8s %11s %9s\n", "relay", "round", "alone fr/s", "alone p99",
                    "idle", "failed", "KiB/link", "conn s", "links/s", "held fr/s", "held p99");
        auto row = [](const QString &name, const QString &round, const Combined &c) {
            std::printf("%-12s %-6s %11.0f %9.2f %6d %6d %8.1f %7.2f %8.0f %11.0f %9.2f\n", qPrintable(name),
                        qPrintable(round), c.alone.framesPerSecond, c.alone.p99Ms, c.links.idle, c.links.failed,
                        c.perLinkKiB, c.links.connectSeconds, c.links.linksPerSecond(), c.held.framesPerSecond,
                        c.held.p99Ms);
            std::fflush(stdout);
        };
        QMap<QString, std::vector<Combined>> runs;
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < relays.size(); ++i) {
                // A fresh process each time: oskel-server keeps the memory it freed (its heap
                // settings), so a second round's RSS would start where the first one's ended.
                stopProcess(relays[i]->process);
                relays[i] = starters[i]();
                const auto &relay = relays[i];
                runs[relay->name].push_back(runCombined(load, *relay, activeUsers, idleUsers, idleLinks, measureMs));
                row(relay->name, QString::number(round + 1), runs[relay->name].back());
            }
        }
        for (const auto &relay : relays)
            row(relay->name, QStringLiteral("median"), medianOf(runs[relay->name]));
    }
    for (const auto &relay : relays)
        stopProcess(relay->process);
    return 0;
}
