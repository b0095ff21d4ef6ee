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
#include "raw_ws_writer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <csignal>
#include <sys/resource.h>

using namespace BenchServer;

namespace {

constexpr QByteArrayView kGreetingEnd = R"("offline-count")";
constexpr QByteArrayView kPong = R"("pong")";

struct LinkPlan
{
    QHostAddress source;
    QByteArray target; // "/ws?token=..."
};

// One client link: TCP connect, upgrade, wait for the greeting's "offline-count", send one
// "ping", wait for the "pong"; afterwards it reads and drops what comes (presence).
class Link : public QObject
{
    Q_OBJECT
public:
    enum class State { Connecting, Upgrading, Greeting, Pinging, Idle, Failed };

    Link(const LinkPlan &plan, const QElapsedTimer &clock, QObject *parent)
        : QObject(parent), m_plan(plan), m_clock(clock), m_socket(new QTcpSocket(this))
    {
        connect(m_socket, &QTcpSocket::connected, this, &Link::onConnected);
        connect(m_socket, &QTcpSocket::readyRead, this, &Link::onReadyRead);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(State::Failed); });
    }

    void open(quint16 port)
    {
        m_startNs = m_clock.nsecsElapsed();
        if (!m_socket->bind(m_plan.source, 0))
            return finish(State::Failed);
        m_socket->connectToHost(QHostAddress::LocalHost, port);
    }

    State state() const { return m_state; }
    qint64 connectNs() const { return m_greetedNs - m_startNs; }
    qint64 greetedNs() const { return m_greetedNs; }
    qint64 pongNs() const { return m_pongNs; }
    QString error() const { return m_socket->errorString(); }
    void close() { m_socket->abort(); }

signals:
    void greeted();
    void done(); // ponged or failed

private:
    void onConnected()
    {
        m_state = State::Upgrading;
        m_socket->write("GET " + m_plan.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n");
    }

    // True when marker is in what arrived (searched across reads); keeps a tail otherwise.
    bool seen(const QByteArray &data, QByteArrayView marker)
    {
        const QByteArray text = m_tail + data;
        if (text.contains(marker)) {
            m_tail.clear();
            return true;
        }
        m_tail = text.right(marker.size() - 1);
        return false;
    }

    void onReadyRead()
    {
        QByteArray data = m_socket->readAll();
        if (m_state == State::Upgrading) {
            m_tail += data;
            const qsizetype end = m_tail.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            if (!m_tail.startsWith("HTTP/1.1 101"))
                return finish(State::Failed);
            data = m_tail.mid(end + 4);
            m_tail.clear();
            m_state = State::Greeting;
        }
        if (m_state == State::Greeting && seen(data, kGreetingEnd)) {
            m_greetedNs = m_clock.nsecsElapsed();
            m_state = State::Pinging;
            emit greeted();
            // The greeting's last frame may share this read with nothing else of interest.
            m_socket->write(RawWsWriter::textFrame(R"({"type":"ping"})"));
            return;
        }
        if (m_state == State::Pinging && seen(data, kPong)) {
            m_pongNs = m_clock.nsecsElapsed();
            finish(State::Idle);
        }
    }

    void finish(State s)
    {
        if (m_state == State::Idle || m_state == State::Failed)
            return;
        const bool wasGreeting = m_state != State::Pinging;
        m_state = s;
        if (s == State::Failed && wasGreeting)
            emit greeted(); // frees its place in the window
        emit done();
    }

    LinkPlan m_plan;
    const QElapsedTimer &m_clock;
    QTcpSocket *m_socket;
    State m_state = State::Connecting;
    QByteArray m_tail;
    qint64 m_startNs = 0;
    qint64 m_greetedNs = 0;
    qint64 m_pongNs = 0;
};

// The links of one thread, opened with at most `window` connecting at a time.
class LinkWorker : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    std::vector<Link *> links; // read once finished == plans.size()

    void start(std::vector<LinkPlan> plans, quint16 port, int window, const QElapsedTimer *clock)
    {
        m_plans = std::move(plans);
        m_port = port;
        m_clock = clock;
        for (int i = 0; i < window; ++i)
            openNext();
    }

    void closeAll()
    {
        for (Link *l : links)
            l->close();
        qDeleteAll(links);
        links.clear();
    }

private:
    void openNext()
    {
        if (m_next >= m_plans.size())
            return;
        auto *link = new Link(m_plans[m_next++], *m_clock, this);
        links.push_back(link);
        connect(link, &Link::greeted, this, &LinkWorker::openNext, Qt::QueuedConnection);
        connect(link, &Link::done, this, [this, link] {
            if (link->state() == Link::State::Failed) {
                if (failed++ == 0)
                    std::fprintf(stderr, "a link failed: %s\n", qPrintable(link->error()));
            }
            ++finished;
        });
        link->open(m_port);
    }

    std::vector<LinkPlan> m_plans;
    size_t m_next = 0;
    quint16 m_port = 0;
    const QElapsedTimer *m_clock = nullptr;
};

double percentileMs(std::vector<qint64> &ns, double p)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    return double(ns[std::min(ns.size() - 1, size_t(double(ns.size()) * p))]) / 1e6;
}

struct Options
{
    int links = 10'000;
    int users = 100;
    int threads = 4;
    int window = 64;
    int sources = 4;
    QString wrap;
};

struct RunResult
{
    qint64 rssBeforeKiB = 0;
    qint64 rssAfterKiB = 0;
    int idle = 0;
    int failed = 0;
    double connectSeconds = 0;
    double pingedSeconds = 0;
    double p50Ms = 0;
    double p99Ms = 0;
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
            << QString::number(o.links + 1000)
            // The links come from a few loopback addresses: the cap per client address is the
            // server's whole cap for this run.
            << QStringLiteral("--max-connections-per-address") << QString::number(o.links + 1000);
    server.start(command.takeFirst(), command);
    if (!waitForPort(server, "Listening on http://127.0.0.1:"))
        qFatal("%s did not start", qPrintable(serverBin));
    const qint64 pid = serverPid(server, dataDir, !o.wrap.isEmpty());
    QThread::msleep(300); // start-up work (maintenance, first statements) settles
    RunResult r;
    r.rssBeforeKiB = statusKiB(pid, "VmRSS");

    std::vector<std::vector<LinkPlan>> plans(static_cast<size_t>(o.threads));
    for (int i = 0; i < o.links; ++i) {
        const quint32 source = QHostAddress(QHostAddress::LocalHost).toIPv4Address() + 1 + quint32(i % o.sources);
        const QByteArray target = "/ws?token=" + seeded[i % o.users].token.toLatin1();
        plans[size_t(i % o.threads)].push_back({QHostAddress(source), target});
    }
    std::vector<QThread *> workerThreads;
    std::vector<LinkWorker *> workers;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < o.threads; ++t) {
        auto *thread = new QThread;
        auto *worker = new LinkWorker;
        worker->moveToThread(thread);
        thread->start();
        QMetaObject::invokeMethod(worker, [worker, p = std::move(plans[size_t(t)]), port, w = o.window / o.threads,
                                           c = &clock]() mutable { worker->start(std::move(p), port, w, c); });
        workerThreads.push_back(thread);
        workers.push_back(worker);
    }
    auto finishedLinks = [&] {
        int n = 0;
        for (LinkWorker *w : workers)
            n += w->finished.load();
        return n;
    };
    QElapsedTimer deadline;
    deadline.start();
    while (finishedLinks() < o.links && deadline.elapsed() < 300'000)
        QThread::msleep(5);
    if (finishedLinks() < o.links)
        qFatal("only %d of %d links finished", finishedLinks(), o.links);

    std::vector<qint64> connectNs;
    qint64 lastGreeted = 0;
    qint64 lastPong = 0;
    for (LinkWorker *w : workers) {
        r.failed += w->failed.load();
        for (const Link *l : w->links) {
            if (l->state() != Link::State::Idle)
                continue;
            connectNs.push_back(l->connectNs());
            lastGreeted = std::max(lastGreeted, l->greetedNs());
            lastPong = std::max(lastPong, l->pongNs());
        }
    }
    QThread::msleep(500); // the last presence frames and pongs leave the server
    r.rssAfterKiB = statusKiB(pid, "VmRSS");
    r.idle = int(connectNs.size());
    r.connectSeconds = double(lastGreeted) / 1e9;
    r.pingedSeconds = double(lastPong) / 1e9;
    r.p50Ms = percentileMs(connectNs, 0.50);
    r.p99Ms = percentileMs(connectNs, 0.99);

    // Under a tool, the server is killed while its links are idle: what it then holds is the
    // tool's list of what was never freed (heaptrack_print --print-leaks).
    if (pid != server.processId())
        ::kill(pid_t(pid), SIGKILL);
    for (size_t t = 0; t < workers.size(); ++t) {
        LinkWorker *w = workers[t];
        QMetaObject::invokeMethod(w, [w] { w->closeAll(); }, Qt::BlockingQueuedConnection);
        workerThreads[t]->quit();
        workerThreads[t]->wait();
        delete w;
        delete workerThreads[t];
    }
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
    o.links = qBound(1, parser.value(linksOpt).toInt(), 18'000); // the fd limit is 20,000 a process
    o.users = qBound(1, parser.value(usersOpt).toInt(), o.links);
    o.threads = qBound(1, parser.value(threadsOpt).toInt(), 16);
    o.window = qMax(o.threads, parser.value(windowOpt).toInt());
    o.sources = qBound(1, parser.value(sourcesOpt).toInt(), 250);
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
                QThread::idealThreadCount(), o.links, o.users, o.sources, o.window, o.threads);
    std::printf("%-3s %-6s %6s %6s %10s %10s %9s %9s %8s %8s %8s %8s\n", "#", "round", "idle", "failed",
                "RSS0 KiB", "RSS1 KiB", "KiB/link", "conn s", "links/s", "pinged s", "p50 ms", "p99 ms");
    bool allIdle = true;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype s = 0; s < servers.size(); ++s) {
            const RunResult r = run(servers[s], o);
            allIdle = allIdle && r.failed == 0 && r.idle == o.links;
            std::printf("%-3lld %-6d %6d %6d %10lld %10lld %9.1f %9.2f %8.0f %8.2f %8.2f %8.2f\n",
                        static_cast<long long>(s), round + 1, r.idle, r.failed,
                        static_cast<long long>(r.rssBeforeKiB), static_cast<long long>(r.rssAfterKiB),
                        r.perLinkKiB(), r.connectSeconds, r.connectSeconds > 0 ? r.idle / r.connectSeconds : 0.0,
                        r.pingedSeconds, r.p50Ms, r.p99Ms);
            std::fflush(stdout);
        }
    }
    for (qsizetype s = 0; s < servers.size(); ++s)
        std::printf("#%lld: %s\n", static_cast<long long>(s), qPrintable(servers[s]));
    return allIdle ? 0 : 1;
}

#include "bench_relay_links.moc"
