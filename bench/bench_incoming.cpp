// Incoming encrypted one-to-one messages per second over a real WebSocket: a peer writes N
// encrypted chat frames to the server; the receiving client decrypts, de-duplicates and stores
// them; the clock stops when the last row is in its database. Printed with the ratio to raw
// SQLite inserting the same rows in one transaction, in the same run, for two cases:
//   live      the receiver is connected while the sender writes (the server relays each frame);
//   catch-up  the receiver is offline while the server keeps the N frames (at most its
//             per-user share), then reconnects; the clock runs from its connection attempt to
//             the last row stored: the burst a client meets after being away, with the server
//             only reading its queue.
//
//   bench_incoming [--in-process] [messages]      (default 5000)
//
// By default the server is the oskel-server program in a process of its own (127.0.0.1, a free
// port, temporary data), so the figure is the receiving client's: the sender is a bare WebSocket
// writing frames encrypted, serialised and masked before the clock starts. With --in-process the
// server runs inside this process on the client's thread, as the client tests run it, and every
// message pays the server's work too.
//
// What the figures were, how they were reached and the A/B results behind the process set-up:
// docs/performance.md.
//
// perf: see perfControl below (records the measured stretches only).

#include "cli_processes.h"
#include "client_harness.h"
#include "core/app_constants.h"
#include "core/logging.h"
#include "process_setup.h"
#include "raw_sqlite.h"
#include "raw_ws_writer.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"
#include "server_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The name of the sender's thread, which plays another host.
constexpr char kSenderThread[] = "bench-sender";

// CPU seconds spent so far by this process's main thread, by its other threads (the database
// worker among them; the sender's thread not counted) and by the server program it started, read
// from /proc (schedstat: time on a CPU in nanoseconds); where the time of a run goes.
struct CpuUse
{
    double mainThread = 0;
    double otherThreads = 0;
    double server = 0;

    static CpuUse now()
    {
        CpuUse use;
        const QString self = QString::number(::getpid());
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (tid == self)
                use.mainThread += seconds(tasks.filePath(tid));
            else if (read(tasks.filePath(tid) + "/comm").trimmed() != kSenderThread)
                use.otherThreads += seconds(tasks.filePath(tid));
        }
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (pid.front().isDigit() && parentOf(proc.filePath(pid) + "/stat") == self) {
                const QDir serverTasks(proc.filePath(pid) + "/task");
                for (const QString &tid : serverTasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    use.server += seconds(serverTasks.filePath(tid));
            }
        }
        return use;
    }
    CpuUse operator-(const CpuUse &o) const
    {
        return {mainThread - o.mainThread, otherThreads - o.otherThreads, server - o.server};
    }

private:
    static QByteArray read(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A thread's time on a CPU.
    static double seconds(const QString &taskDir)
    {
        return double(read(taskDir + "/schedstat").split(' ').value(0).toLongLong()) / 1e9;
    }
    // The field after the command name, which is in parentheses and may hold spaces.
    static QString parentOf(const QString &statFile)
    {
        const QByteArray text = read(statFile);
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return f.size() > 1 ? QString::fromLatin1(f[1]) : QString();
    }
};

// The server of one run: oskel-server in its own process, or the in-process test server.
class BenchServer
{
public:
    explicit BenchServer(bool inProcess)
    {
        if (inProcess) {
            m_local = std::make_unique<TestServer>();
            m_port = m_local->port();
            return;
        }
        if (clitest::serverProgram().isEmpty())
            qputenv("OSKEL_SERVER_BIN", OSKEL_SERVER_BIN_PATH);
        m_process = std::make_unique<clitest::CliServer>();
        if (m_process->start())
            m_port = m_process->port();
    }
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<TestServer> m_local;
    std::unique_ptr<clitest::CliServer> m_process;
    quint16 m_port = 0;
};

// A bare relay connection of the sender, in a thread of its own as another host's client would
// be (writing a burst must not hold back the receiving client's thread): speaks the
// acknowledgement extension as the client does (so the server may hold live frames in memory
// until they are confirmed), writes frames laid out before the clock starts and notes the
// server's pongs. It reads its acks without parsing them: its work is another host's, and on
// the two cores of the build machine anything it spends is taken from the client and server.
class Sender
{
public:
    Sender()
    {
        m_thread.setObjectName(QString::fromLatin1(kSenderThread));
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~Sender()
    {
        call([this] {
            m_socket.reset();
            return true;
        });
        m_thread.quit();
        m_thread.wait();
    }
    bool open(quint16 port, const QString &token)
    {
        return call([this, port, token] {
            m_socket = std::make_unique<RawWsWriter>();
            QUrl url(AppConstants(ServerSettings{QStringLiteral("127.0.0.1"), int(port)}).wsUrl());
            url.setQuery(QStringLiteral("token=") + token);
            if (!m_socket->open(url))
                return false;
            m_socket->sendText(R"({"type":"hello","payload":{"features":["ack"]}})");
            return true;
        });
    }
    // Starts writing the frames, which must outlive the writing, and returns at once.
    void send(const std::vector<QByteArray> &frames)
    {
        QMetaObject::invokeMethod(&m_context, [this, &frames] {
            // Written as they are sent, a few at a time (a socket otherwise holds every frame
            // until its thread's next event-loop turn).
            for (std::size_t i = 0; i < frames.size(); ++i) {
                m_socket->write(frames[i]);
                if (i % 16 == 15)
                    m_socket->flush();
            }
            m_socket->flush();
        }, Qt::QueuedConnection);
    }
    // The server commits what it stored before it answers a ping (sent after every frame).
    bool waitStored()
    {
        return call([this] {
            const int pongs = m_socket->pongs();
            m_socket->sendText(R"({"type":"ping"})");
            return waitFor([&] { return m_socket->pongs() > pongs; }, 60'000);
        });
    }

private:
    // Runs step on the sender's thread and waits for its result.
    template<typename Step>
    bool call(Step step)
    {
        bool result = false;
        QMetaObject::invokeMethod(&m_context, [&] { result = step(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    QThread m_thread;
    QObject m_context; // lives on m_thread
    std::unique_ptr<RawWsWriter> m_socket; // made, used and deleted on m_thread
};

// Messages from bob to alice: the rows alice should store, and the frames as bob's client
// would write them, encrypted and serialised before any clock starts.
struct Burst
{
    std::vector<QByteArray> frames; // as written on the wire
    std::vector<ChatMessage> rows;
};

Burst makeBurst(const TestClient &bob, const TestClient &alice, int count)
{
    Burst burst;
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = ChatMessage::newId();
        m.from = bob.id();
        m.to = alice.id();
        m.content = QStringLiteral("消息 %1: the quick brown fox jumps over the lazy dog").arg(i);
        m.status = MessageStatus::delivered;
        auto payload = m.toJson();
        payload["content"] = bob.auth().e2e().encrypt(alice.id(), m.content).toStdString();
        burst.frames.push_back(RawWsWriter::textFrame(
            QByteArray::fromStdString(relay::frame("chat-relay", alice.id(), std::nullopt, payload).dump())));
        burst.rows.push_back(m);
    }
    return burst;
}

// With BENCH_PERF_CTL and BENCH_PERF_ACK naming the fifos of `perf record --control
// fifo:CTL,ACK -D -1`, perf records (nearly) the measured stretches only.
void perfControl(const char *command)
{
    static const QByteArray ctl = qgetenv("BENCH_PERF_CTL"), ack = qgetenv("BENCH_PERF_ACK");
    if (ctl.isEmpty() || ack.isEmpty())
        return;
    QFile out(QString::fromLocal8Bit(ctl)), in(QString::fromLocal8Bit(ack));
    if (out.open(QIODevice::WriteOnly) && out.write(command) > 0 && out.flush()
        && in.open(QIODevice::ReadOnly))
        in.readLine(); // "ack"
}

// One measured stretch: from start() until alice holds `total` messages from bob, all stored.
class Measure
{
public:
    Measure(TestClient &alice, const TestClient &bob) : m_alice(alice), m_bob(bob) {}

    void start()
    {
        m_db = m_alice.chat().database().worker().stats();
        m_cpu = CpuUse::now();
        m_timer.start();
    }
    bool finish(qsizetype total)
    {
        if (!waitFor([&] { return m_alice.chat().getMessages(m_bob.id()).size() == total; }, 600'000)) {
            std::fprintf(stderr, "only %lld of %lld messages arrived\n",
                         static_cast<long long>(m_alice.chat().getMessages(m_bob.id()).size()),
                         static_cast<long long>(total));
            return false;
        }
        // Results come back in submission order: once this read is answered, every insert is done.
        await(m_alice.chat().database().loadGroups());
        m_seconds = double(m_timer.nsecsElapsed()) / 1e9;
        perfControl("disable\n");
        m_cpu = CpuUse::now() - m_cpu;
        const DatabaseWorker::Stats db = m_alice.chat().database().worker().stats();
        m_db = {db.jobs - m_db.jobs, db.batches - m_db.batches, 0, 0};
        return true;
    }
    void print(const char *mode, const Burst &burst) const
    {
        const auto count = double(burst.rows.size());
        // Raw SQLite's own time moves a lot from one try to the next on a busy machine: the
        // middle one of three.
        std::array<double, 3> tries{};
        for (double &t : tries)
            t = rawSqlite(burst.rows);
        std::sort(tries.begin(), tries.end());
        const double raw = tries[1];
        std::printf("%s: %zu incoming encrypted messages\n", mode, burst.rows.size());
        std::printf("  received, decrypted and stored: %10.0f messages/s (%.3f s, %.1f us/message)\n",
                    count / m_seconds, m_seconds, 1e6 * m_seconds / count);
        std::printf("  raw SQLite, one transaction:    %10.0f rows/s (%.3f s, middle of 3)\n", count / raw, raw);
        std::printf("  ratio (goal >= 0.5):            %10.3f\n", raw / m_seconds);
        std::printf("  CPU while receiving, us/message: client main thread %.1f, other client threads %.1f,"
                    " server %.1f\n",
                    1e6 * m_cpu.mainThread / count, 1e6 * m_cpu.otherThreads / count, 1e6 * m_cpu.server / count);
        std::printf("  database jobs per batch:        %10.1f (%llu batches)\n",
                    double(m_db.jobs) / double(std::max<quint64>(1, m_db.batches)),
                    static_cast<unsigned long long>(m_db.batches));
    }

private:
    TestClient &m_alice;
    const TestClient &m_bob;
    DatabaseWorker::Stats m_db;
    CpuUse m_cpu;
    QElapsedTimer m_timer;
    double m_seconds = 0;
};

} // namespace

int main(int argc, char **argv)
{
    oskel::prepareProcess(); // as the desktop client and oskel-cli do
    QCoreApplication app(argc, argv);
    oskel::logging::setStderrEnabled(qEnvironmentVariableIsSet("BENCH_LOG"));
    bool inProcess = false;
    int count = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-process") == 0)
            inProcess = true;
        else
            count = std::max(1, std::atoi(argv[i]));
    }

    BenchServer server(inProcess);
    if (server.port() == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    TestClient alice(server.port()), bob(server.port());
    Sender sender;
    if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob"))
        || !befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob"))
        || !sender.open(server.port(), bob.auth().token().value_or(QString()))) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    std::printf("server %s\n", inProcess ? "in this process" : "in its own process");

    // Live: alice is connected while the sender writes.
    const Burst live = makeBurst(bob, alice, count);
    Measure liveRun(alice, bob);
    liveRun.start();
    perfControl("enable\n");
    sender.send(live.frames);
    if (!liveRun.finish(count))
        return 1;
    liveRun.print("live", live);

    // Catch-up: the server keeps the frames while alice is offline (at most her share, and the
    // sender's share of it);
    // the clock runs from her reconnection until the last of them is stored.
    const int kept = std::min({count, ServerConfig().maxStoredFramesPerUser, ServerConfig().maxKeptFramesPerSenderRecipient});
    const Burst offline = makeBurst(bob, alice, kept);
    alice.chat().link().disconnect();
    sender.send(offline.frames);
    if (!sender.waitStored()) {
        std::fprintf(stderr, "the server did not answer the ping\n");
        return 1;
    }
    // The link refuses attempts a few seconds apart; the clock starts with the one it takes.
    Measure catchUp(alice, bob);
    RelayLink &link = alice.chat().link();
    if (!waitFor([&] {
            catchUp.start();
            link.connect();
            return link.phase() != RelayLink::Phase::Offline;
        }, 60'000)) {
        std::fprintf(stderr, "alice did not reconnect\n");
        return 1;
    }
    perfControl("enable\n"); // (the connection's first steps are not recorded)
    if (!catchUp.finish(count + kept))
        return 1;
    catchUp.print("catch-up after being offline", offline);
    return 0;
}
