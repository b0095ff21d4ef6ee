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
// Ratio measured on the shared 2-core build machine (noisy, other builds running), server in
// process: 0.023 with a server commit per stored frame, a "received" frame and a contact save
// per message and a sleeping wait loop; 0.05-0.09 with the server's stores committed once per
// event-loop turn, counts of kept frames held in memory, confirmations and contact saves
// coalesced per turn.
//
// Why the live figure's wall time was the sum of the client's and the server's CPU time: the
// server read a sender's burst (hundreds of KB) in one event-loop turn and its socket wrote one
// 32 KB block to the receiver per turn, so the receiver got its frames only in bursts once the
// server's turn ended; and the receiver handed its rows to the database worker only at the end of
// its own long turn. Relay connections now flush every 16 KB and rows go over in slices of 200.
// The other cause is the machine: other builds often take a whole core (perf sched), so the
// three busy threads (server, client main, database) share the other one.
//
// It also prints the CPU time spent per message while receiving, by the client's main thread,
// its other threads (the database worker) and the server program (the bench's sender writes from
// a thread of its own, as another host would, and is not counted; until it did, it wrote the
// whole burst on the client's thread before the client read a frame), and how many database jobs
// each worker batch held. Server in its own process, 5000 messages (callgrind, instructions per
// message): client main thread 160k before the one-pass JSON reader and rows queued per turn,
// 71k after, 50k once strings were scanned sixteen bytes at a time, Base64 decoded in place,
// confirmations written as text and rows bound straight from the message (no QVariantMap);
// database thread 96k, 60k, 52k (raw SQLite: about 60k per row, its own conversions included);
// server in the live case 201k, 82k once the message id was read without a parse and kept frames
// written on cached statements.
//
// Where the wall time went (catch-up, quiet machine, perf sched): the server read and sent all
// kept frames before the client got the first one (about a fifth of the time, the client idle);
// it now sends each as it reads it, on a direct statement (catch-up ratio 0.24-0.31 before,
// 0.31-0.34 after, alternating runs on one host; server CPU 16-20 us a message, then 10-14).
// The client's main thread and database worker, which it wakes, often share one core for
// milliseconds while the other core idles (the scheduler places the woken worker beside its
// waker and balances only every few ms); the last slice of rows is written after the last frame.
// Pinning the two threads to different cores (an experiment, not something the client does)
// raised the catch-up ratio from about 0.32 to 0.33-0.37.
//
// The server's live cost: each frame to a confirming client used to be written to its kept
// frames and deleted again when confirmed (an INSERT and a DELETE, about 40k instructions of the
// server's 80k a message); it now waits in memory for the confirmation. Alternating runs on one
// host, server of the session's start against the current one: live ratio 0.21-0.29 before,
// 0.30-0.34 after (server CPU 18-26 us a message, then 8-14); catch-up 0.25-0.29, then 0.26-0.32.
//
// What bounded the ratio on two cores: the three busy threads (server, client main, database
// worker) spent together about 45-50 us of CPU a message, against raw SQLite's 7-14 us a row.
// Much of it was not the work itself (medians of 8-10 runs; CPU us a message, main / database /
// server, live):
//   - glibc checked /etc/localtime (a stat, often a re-read) on every local-time conversion, two
//     or three a message: the process now reads the zone once (TZ=":/etc/localtime");
//     main 22 -> 14, database 18 -> 11.
//   - page faults, some 15 us each on this virtual machine: a received message stays in memory
//     (about a kilobyte), so the client touched a new 4 KB page every few messages, and the
//     server's allocator unmapped and remapped its buffers; the client's heap now asks for huge
//     pages and the server's allocator keeps what it frees. Main 11 -> 7, server 10 -> 6.
//   - the payload read in one walk into the fields used (no second JSON tree): main 15 -> 12.
//   - the server sorted a returning user's kept frames before sending the first (the index did
//     not give them in order): catch-up began with the client idle for 10-20 ms.
//   - the bench's sender wrote its whole burst on the client's thread before the client read a
//     frame; it now writes from a thread of its own.
//   - checkpoints of the write-ahead log (every 1000 pages, SQLite's default) came every few
//     thousand messages and each waited for the disk twice (fdatasync), leaving a core idle at
//     the end of a burst; client and server now checkpoint every 10,000 pages.
// Then, 10-12 alternating runs (raw SQLite 6.8-10 us a row, which moves with the machine's speed
// more than the pipeline does): live 0.33-0.69, medians 0.45-0.50, 16-18 us a message; catch-up
// 0.39-0.80, medians 0.47-0.59, 16 us a message; CPU main 7-9 / database 11-13 / server 6-8.
//
// Since: SQLite's memory statistics are off in client and server (a lock of the whole process
// around each of SQLite's allocations and frees), and a write transaction takes in the rows
// queued while it runs (a live burst of 5000 commits 5 times instead of about 10). A/B runs,
// 12 pairs: the pipeline's wall time hardly moves (live 16.6 -> 16.5 us a message, catch-up
// 15.5 -> 14.8; database worker 11.6 -> 11.7 and 9.8 -> 9.3 us a row), but raw SQLite in this
// same process gains much more (8.2 -> 6.4 us a row: it is nothing but SQLite), so the live
// ratio's median falls 0.47 -> 0.41 while throughput holds. The ceiling is SQLite as this process
// configures it; the figure is read against that.
//
// Where a live message's CPU goes now (perf, 20000 messages; us): client main ~7 (Qt's WebSocket
// layer and the frame's envelope ~2, the payload walk ~1.2, decryption ~0.8, the conversation's
// list and id index ~0.8, local-time stamps ~0.4, answers of the database ~0.5, new memory the
// rest); database worker ~10 (SQLite's own insert ~6, commits ~2.5: each rewrites every page of
// the random-keyed id index that its rows touched, binding ~1); server ~6; the bench's sender
// ~1.5 (it shares the two cores). First-touched memory is expensive on this virtual machine: in
// some runs the main thread's CPU doubles (15-16 us) with no change of code, and raw SQLite's own
// time moves between 5.6 and 10 us a row from run to run.
//
// Raw SQLite's figure is now the middle of three tries (one try moved by up to a third from the
// next). 10 runs so measured: live median 0.45 (0.36-0.54), 16.6 us a message against raw's 6.8
// us a row; catch-up 0.50 (0.40-0.65), 16.1 against 7.9.
//
// Then a slice of rows queued for the database worker takes its room at once when a burst shows
// (it grew row by row: every slice left blocks of eight sizes behind and the heap kept growing
// into new memory). A/B, 12 pairs, live: main 9.2 -> 7.7 us a message, wall 14.7 -> 13.8.
// Latest 10 runs (a fast phase of the machine, raw 6.3 us a row): live median 0.47 (0.37-0.53),
// 13.2 us a message; catch-up 0.54 (0.43-0.67), 12.4.
//
// Then the database worker's own arena: it grew 4 KB at a time (a system call and a page fault
// each, 450-600 a burst, about 15 us apiece on this virtual machine); it is now reserved at once
// and backed by huge pages (about 10 faults). A/B, 8 pairs, live: database worker 12.7 -> 9.9 us
// a row, ratio median 0.51 -> 0.60. The server hands a client what waits for it before working
// on a frame the client sent (during catch-up its long turns of confirmations left the client one
// block per turn, idle). A conversation's messages share their repeated ids (memory only: a
// received message now holds ~680 bytes instead of ~860).
//
// What new memory costs here: this virtual machine gives memory back to its host a second or so
// after a process frees it, and the host's first touch of a page is slow: 2 MB of new huge page
// take ~3 ms cold against ~0.1 ms warm (a 4 KB page, 11 us cold). The client's heap grows by
// 4-8 MB a burst of 5000 (the messages it keeps, ~680 bytes each, and what passes through), so
// 2-4 cold huge pages are 1-2.5 us of the main thread's 7-10 a message; touching memory ahead of
// time would only move that cost, and warming the host's pages before a run does not last.
// Reserving the conversation's whole list ahead (an experiment) left the catch-up's main thread
// as it was: its growth is not what makes catch-up costlier than live.
// Latest 12 runs (raw 6.2-6.8 us a row): live median 0.52-0.53, 12.6-12.8 us a message; catch-up
// 0.50-0.52, 13.1-14.1 us. CPU a message, live: main 7-8, database 7, server 6, sender ~1.5.
//
// Then: a conversation's array holds 160 bytes a message instead of 280 (a message's file fields
// are held apart), and its first block is taken large enough to come from the main thread's own
// heap: a one-message block was often one the database thread had freed on the main thread, the
// list then grew in that thread's heap 4 KB at a time (200-450 page faults a burst on the main
// thread in those runs; 3-8 since). The main thread reads a frame in ~32.6k instructions instead
// of ~37.3k (payload texts read as views, escaped strings copied sixteen bytes at a time), the
// server in ~54k instead of ~62k (strings scanned sixteen bytes at a time, frames awaiting their
// confirmation in one queue); the sender writes frames masked before the clock starts and reads
// its acks without parsing them (~1 us a message of the shared cores instead of ~1.5).
// A/B against the start of those changes, two sets of 12 pairs: live median 0.50 -> 0.585 and
// 0.52 -> 0.54 (wall 13.9 -> 11.8 and 13.8 -> 12.2 us); catch-up 0.51 -> 0.57 and 0.51 -> 0.46
// (wall 14.6 -> 12.9 and 14.3 -> 14.1 us). Then 16 runs (a slow phase, raw 8.4-8.7 us a row):
// live median 0.58 (0.47-0.68), catch-up 0.56 (0.42-0.67). Catch-up is bound by the main thread
// (~9 us a message against ~7 live): three or four new huge pages a burst, ~3 ms each cold, are
// most of the difference (the socket's read buffer and the conversation's array).
//
// perf: see perfControl below (records the measured stretches only).

#include "cli_processes.h"
#include "client_harness.h"
#include "core/app_constants.h"
#include "core/logging.h"
#include "core/process_setup.h"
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
