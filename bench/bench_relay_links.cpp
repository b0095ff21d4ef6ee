// Idle relay links: the memory the oskel-server program holds for each open, idle WebSocket, and
// how fast links connect. It starts the real server (its own process, temporary data, a free
// port on 127.0.0.1, connection cap raised for the run), opens N links (authenticated, greeted
// up to "offline-count", each then sending one "ping" and reading its "pong") and prints the
// server's RSS before and after, the RSS per idle link, the time for all links to connect and
// the p50/p99 of one link's connect time (from the TCP connect to its "offline-count").
//
//   bench_relay_links [--links N] [--users N] [--window N] [--threads N] [--sources N]
//                     [--rounds N] [--server PATH]... [--wrap "heaptrack -o FILE"]
//
// Links are spread over a few users (--users; a user's first link is announced to everyone
// online, so N distinct users would cost N^2 presence frames), from several loopback source
// addresses (127.0.0.2 and up), at most --window of them connecting at once. The clients are
// bare TCP sockets speaking just enough WebSocket, so that the bench process stays small.
// Each --server is measured in turn, round after round, from a fresh data directory (an A/B of
// two builds in one run); --wrap runs the server under a tool (heaptrack) to see where the
// memory goes.
//
// Figures (15 cores per nproc, shared with other builds; 10,000 links of 100 users, 64 connecting
// at once; three builds side by side in one run, round 1 of 3; the memory figure held in every
// round, the connect times varied with the machine's load in later rounds):
//   build                                  KiB/link   connect s  links/s  p50 ms  p99 ms
//   before                                   40.1       4.53      2208     27.5    42.3
//   + no write buffer kept while idle         9.2       4.44      2250     27.4    37.2
//   + request gate let go at the upgrade      8.1       3.81      2626     23.2    33.5
// (server RSS 39.6 MB before the links; 440 MB, 132 MB, 120 MB with them.)
// Where the 40 KiB went (heaptrack, live allocations with the links idle): 32 KiB was
// QAbstractSocket's write block, which it keeps for reuse once drained, for the life of the
// socket; the server's connections now gather their writes themselves and let go (LeanTcpSocket).
// Then 1.2 KiB was our request gate (object, idle timer, its registration), useless after the
// upgrade. What is left, about 8 KiB, is Qt's: signal connections and their per-sender vectors
// (~3.5 KiB: QWebSocket makes some 17 of its own), QWebSocket's private part with its copy of the
// request (URL with the token, headers), its frame reader and mask generator (~2 KiB), the
// QTcpSocket with its socket engine and notifiers (~1.5 KiB), and our session (~0.5 KiB).
// The HTTP server's request object is already deleted at the upgrade by Qt 6.4.2.
// Relay throughput (bench_relay, 100 and 1000 clients) did not drop with these changes: 3-14 %
// more frames a second in alternating runs, p99 alike.
#include "bench_server_process.h"
#include "idle_links.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <csignal>
#include <sys/resource.h>

using namespace BenchServer;

namespace {

struct Options
{
    IdleLinks::Options links;
    int users = 100;
    QString wrap;
};

struct RunResult : IdleLinks::Result
{
    qint64 rssBeforeKiB = 0;
    qint64 rssAfterKiB = 0;
    double perLinkKiB() const { return idle ? double(rssAfterKiB - rssBeforeKiB) / idle : 0.0; }
};

// The server's pid: under a wrapper the server is the wrapper's child.
qint64 serverPid(const QProcess &server, const QString &dataDir, bool wrapped)
{
    if (!wrapped)
        return server.processId();
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-n"), QStringLiteral("-f"), dataDir});
    pgrep.waitForFinished();
    return pgrep.readAllStandardOutput().trimmed().toLongLong();
}

// One server program from a fresh data directory: start, open the links, measure, stop.
RunResult run(const QString &serverBin, const Options &o)
{
    QTemporaryDir dir;
    const QString dataDir = dir.path() + QStringLiteral("/server");
    const QList<BenchUser> seeded = seedUsers(dataDir, o.users);

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    const quint16 port = freePort();
    QStringList command = QProcess::splitCommand(o.wrap);
    command << serverBin << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:%1").arg(port)
            << QStringLiteral("--data-dir") << dataDir << QStringLiteral("--max-connections")
            << QString::number(o.links.links + 1000)
            // The links come from a few loopback addresses: the cap per client address is the
            // server's whole cap for this run.
            << QStringLiteral("--max-connections-per-address") << QString::number(o.links.links + 1000);
    server.start(command.takeFirst(), command);
    if (!waitForPort(server, "Listening on http://127.0.0.1:"))
        qFatal("%s did not start", qPrintable(serverBin));
    const qint64 pid = serverPid(server, dataDir, !o.wrap.isEmpty());
    QThread::msleep(300); // start-up work (maintenance, first statements) settles
    RunResult r;
    r.rssBeforeKiB = statusKiB(pid, "VmRSS");

    IdleLinks links(o.links);
    static_cast<IdleLinks::Result &>(r) = links.open(port, seeded);
    QThread::msleep(500); // the last presence frames and pongs leave the server
    r.rssAfterKiB = statusKiB(pid, "VmRSS");

    // Under a tool, the server is killed while its links are idle: what it then holds is the
    // tool's list of what was never freed (heaptrack_print --print-leaks).
    if (pid != server.processId())
        ::kill(pid_t(pid), SIGKILL);
    links.close();
    stopProcess(server);
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_NO_GLIB", "1"); // thousands of sockets: Qt's own poll loop
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    auto intOption = [](const char *name, const char *help, const char *value) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("N"),
                                  QString::fromLatin1(value));
    };
    const QCommandLineOption linksOpt = intOption("links", "Idle links to open.", "10000");
    const QCommandLineOption usersOpt = intOption("users", "Users the links belong to.", "100");
    const QCommandLineOption windowOpt = intOption("window", "Links connecting at once.", "64");
    const QCommandLineOption threadsOpt = intOption("threads", "Client threads.", "4");
    const QCommandLineOption sourcesOpt = intOption("sources", "Loopback source addresses (127.0.0.2 and up).", "4");
    const QCommandLineOption roundsOpt = intOption("rounds", "Rounds; the servers take turns in each.", "1");
    const QCommandLineOption serverOpt(QStringLiteral("server"),
                                       QStringLiteral("A server program to measure (repeat to compare builds)."),
                                       QStringLiteral("PATH"));
    const QCommandLineOption wrapOpt(QStringLiteral("wrap"), QStringLiteral("Run the server under this command."),
                                     QStringLiteral("CMD"));
    parser.addOptions({linksOpt, usersOpt, windowOpt, threadsOpt, sourcesOpt, roundsOpt, serverOpt, wrapOpt});
    parser.addHelpOption();
    parser.process(app);
    Options o;
    o.links.links = qBound(1, parser.value(linksOpt).toInt(), 18'000); // the fd limit is 20,000 a process
    o.users = qBound(1, parser.value(usersOpt).toInt(), o.links.links);
    o.links.threads = qBound(1, parser.value(threadsOpt).toInt(), 16);
    o.links.window = qMax(o.links.threads, parser.value(windowOpt).toInt());
    o.links.sources = qBound(1, parser.value(sourcesOpt).toInt(), 250);
    o.wrap = parser.value(wrapOpt);
    const int rounds = qBound(1, parser.value(roundsOpt).toInt(), 10);
    QStringList servers = parser.values(serverOpt);
    if (servers.isEmpty())
        servers << QStringLiteral(OSKEL_SERVER_BIN);

    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::printf("machine: %d cores; each server in its own process; %d links of %d users from %d source "
                "addresses, %d connecting at once, %d client threads\n",
                QThread::idealThreadCount(), o.links.links, o.users, o.links.sources, o.links.window,
                o.links.threads);
    std::printf("%-3s %-6s %6s %6s %10s %10s %9s %9s %8s %8s %8s %8s\n", "#", "round", "idle", "failed",
                "RSS0 KiB", "RSS1 KiB", "KiB/link", "conn s", "links/s", "pinged s", "p50 ms", "p99 ms");
    bool allIdle = true;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype s = 0; s < servers.size(); ++s) {
            const RunResult r = run(servers[s], o);
            allIdle = allIdle && r.failed == 0 && r.idle == o.links.links;
            std::printf("%-3lld %-6d %6d %6d %10lld %10lld %9.1f %9.2f %8.0f %8.2f %8.2f %8.2f\n",
                        static_cast<long long>(s), round + 1, r.idle, r.failed,
                        static_cast<long long>(r.rssBeforeKiB), static_cast<long long>(r.rssAfterKiB),
                        r.perLinkKiB(), r.connectSeconds, r.linksPerSecond(),
                        r.pingedSeconds, r.p50Ms, r.p99Ms);
            std::fflush(stdout);
        }
    }
    for (qsizetype s = 0; s < servers.size(); ++s)
        std::printf("#%lld: %s\n", static_cast<long long>(s), qPrintable(servers[s]));
    return allIdle ? 0 : 1;
}
