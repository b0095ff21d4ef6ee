/*
 * Pairs of WebSocket clients bounce timestamped frames through a relay, and the round trips become
 * a frame rate and latency percentiles. The generator runs on the caller's thread and hands work
 * to workers, each of which owns its sockets on a thread of its own. Every frame carries its send
 * time in its id, so the receiving client can compute the latency without any lookup. Clients must
 * be connected before a measurement and disconnected before the next connect, because the wait for
 * connections compares a running total that only closing resets.
 */
#include "bench_relay_load.h"

#include "relay_payloads.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <chrono>

namespace {
// Only one side of a pair sends at the start and each frame received triggers one reply, so this
// number stays constant while the load runs.
constexpr int framesInFlightPerPair = 2;
constexpr int connectBatch = 50;
const QByteArray padding(120, 'x');

// A steady clock never jumps, and both ends of a pair live in this process, so a stamp from one
// thread can be subtracted on another.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns once f has run on the worker's thread, which is why callers may capture locals by
// reference. Calling it from that same thread would deadlock.
template<typename F>
void onWorker(LoadWorker *w, F f)
{
    QMetaObject::invokeMethod(w, f, Qt::BlockingQueuedConnection);
}
} // namespace

// The lists are parallel: entry i of each describes one client. Must run on the worker's thread,
// so that the sockets belong to it.
void LoadWorker::open(const QList<QString> &urlPrefixes, const QList<BenchUser> &mine,
                      const QList<QString> &partners, const QList<bool> &initiators)
{
    for (qsizetype i = 0; i < mine.size(); ++i) {
        auto c = std::make_unique<Client>();
        c->socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        c->initiator = initiators[i];
        // The payload is JSON inside a JSON string, hence the escaped quotes. The text stops where
        // the id's value begins, and send() adds the rest.
        c->head = "{\"type\":\"chat-relay\",\"to\":\"" + partners[i].toLatin1()
            + "\",\"payload\":\"{\\\"content\\\":\\\"" + padding + "\\\",\\\"id\\\":\\\"";
        // The Client sits on the heap, so this pointer stays valid when m_clients grows.
        Client *raw = c.get();
        connect(raw->socket, &QWebSocket::connected, this, [this, raw] {
            if (ackMode) // asks the relay to acknowledge its frames and says "received" for each it gets
                raw->socket->sendTextMessage(QString::fromStdString(
                    protocol::frameText(protocol::HelloPayload{{std::string(protocol::kAckFeature)}, {}})));
            ++connected;
        });
        connect(raw->socket, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &text) { received(*raw, text); });
        raw->socket->open(QUrl(urlPrefixes[i] + mine[i].token));
        m_clients.push_back(std::move(c));
    }
}

void LoadWorker::send(Client &c)
{
    // {"type":"chat-relay","to":"<partner>","payload":"{\"content\":\"xx..\",\"id\":\"<seq>-<ns>\"}"}
    const QByteArray text = c.head + QByteArray::number(++c.seq) + '-' + QByteArray::number(nowNs())
        + "\\\"}\"}";
    c.socket->sendTextMessage(QString::fromLatin1(text));
}

void LoadWorker::received(Client &c, const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1String("\\\"id\\\":\\\""));
    if (at < 0)
        return; // greeting, presence
    // The marker holds no dash, so the first one found ends the sequence number. For an id of
    // 12-5000, sent becomes 5000.
    const qsizetype dash = text.indexOf(u'-', at);
    const qsizetype end = text.indexOf(u'\\', dash);
    const qint64 sent = QStringView(text).sliced(dash + 1, end - dash - 1).toLongLong();
    if (ackMode) {
        const qsizetype from = at + 9; // past \"id\":\"
        const QString id = text.sliced(from, end - from);
        c.socket->sendTextMessage(protocol::IdsPayload<protocol::FrameType::Received>::textFrame({&id, 1}));
    }
    // The flags carry no other data, so relaxed order is enough; a frame at the edge of the window
    // may fall on either side.
    if (measuring.load(std::memory_order_relaxed)) {
        latenciesNs.push_back(nowNs() - sent);
        ++frames;
    }
    // Answering every frame keeps the load going; once stopping is set, the frames in flight die
    // out.
    if (!stopping.load(std::memory_order_relaxed))
        send(c);
}

void LoadWorker::start(int perPair)
{
    for (auto &c : m_clients) {
        if (c->initiator) {
            for (int i = 0; i < perPair; ++i)
                send(*c);
        }
    }
}

void LoadWorker::closeAll()
{
    for (auto &c : m_clients) {
        // The Clients are freed below while the sockets wait for the event loop to delete them, so
        // the connection is cut first.
        c->socket->abort();
        c->socket->deleteLater();
    }
    m_clients.clear();
    connected = 0;
}

LoadGenerator::LoadGenerator(int threads)
{
    for (int i = 0; i < threads; ++i) {
        auto *t = new QThread;
        auto *w = new LoadWorker;
        w->moveToThread(t);
        // The worker lives on the thread, so it is deleted there as the thread finishes.
        QObject::connect(t, &QThread::finished, w, &QObject::deleteLater);
        t->start();
        m_threads.push_back(t);
        m_workers.push_back(w);
    }
}

LoadGenerator::~LoadGenerator()
{
    for (QThread *t : m_threads) {
        t->quit();
        t->wait();
        delete t;
    }
}

int LoadGenerator::frameBytes()
{
    // A nominal size: ids are 36 characters, the sequence number 4 digits and the time 15, while
    // real frames vary a little.
    return int(QByteArray("{\"type\":\"chat-relay\",\"from\":\"00000000-0000-0000-0000-000000000000\","
                          "\"to\":\"00000000-0000-0000-0000-000000000000\",\"payload\":\"{\\\"content\\\":\\\"\\\","
                          "\\\"id\\\":\\\"1234-123456789012345\\\"}\"}")
                   .size()
               + padding.size());
}

void LoadGenerator::connect(const QString &urlPrefix, const QList<BenchUser> &users)
{
    connect(QList<QString>(users.size(), urlPrefix), users);
}

void LoadGenerator::setAckMode(bool on)
{
    for (LoadWorker *w : m_workers)
        w->ackMode = on;
}

void LoadGenerator::connect(const QList<QString> &urlPrefixes, const QList<BenchUser> &users)
{
    // An odd last user has no partner and is dropped: 7 users give 6 clients.
    const int n = int(users.size()) & ~1;
    const int threads = int(m_workers.size());
    // Open in batches: a burst of connects beyond the listen backlog stalls on SYN retries.
    for (int from = 0; from < n; from += connectBatch) {
        const int to = qMin(n, from + connectBatch);
        for (int t = 0; t < threads; ++t) {
            QList<BenchUser> mine;
            QList<QString> prefixes;
            QList<QString> partners;
            QList<bool> initiators;
            for (int i = from; i < to; ++i) {
                if (i % threads != t)
                    continue;
                mine.append(users[i]);
                prefixes.append(urlPrefixes[i]);
                // Flips the lowest bit, so 4 pairs with 5 and 5 with 4; the even one starts.
                partners.append(users[i ^ 1].id);
                initiators.append((i & 1) == 0);
            }
            onWorker(m_workers[t], [w = m_workers[t], prefixes, mine, partners, initiators] {
                w->open(prefixes, mine, partners, initiators);
            });
        }
        // Counts the clients of all batches so far, hence the comparison with to and not with the
        // batch size.
        auto total = [&] {
            int sum = 0;
            for (LoadWorker *w : m_workers)
                sum += w->connected.load();
            return sum;
        };
        // Gives each batch about 20 seconds before the program aborts.
        for (int waited = 0; total() < to && waited < 20'000; waited += 5)
            QThread::msleep(5);
        if (total() < to)
            qFatal("only %d of %d clients connected", total(), to);
    }
    QThread::msleep(500); // greetings and presence settle
}

LoadResult LoadGenerator::measure(int measureMs)
{
    for (LoadWorker *w : m_workers) {
        w->latenciesNs.clear();
        // Room for about a million samples, so that the vector seldom reallocates while frames are
        // timed.
        w->latenciesNs.reserve(1 << 20);
        w->frames = 0;
        // Must be cleared before start(), or the first frames would go unanswered and the load
        // would end at once.
        w->stopping = false;
        onWorker(w, [w] { w->start(framesInFlightPerPair); });
    }
    QThread::msleep(1000); // warm-up
    const auto t0 = std::chrono::steady_clock::now();
    for (LoadWorker *w : m_workers)
        w->measuring = true;
    QThread::msleep(measureMs);
    for (LoadWorker *w : m_workers)
        w->measuring = false;
    // The elapsed time is measured because a sleep may overrun measureMs, which would inflate the
    // rate.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (LoadWorker *w : m_workers)
        w->stopping = true;
    QThread::msleep(300); // the frames in flight come back and are not answered

    std::vector<qint64> all;
    LoadResult r;
    for (LoadWorker *w : m_workers) {
        // Read on the worker's thread: it may still be taking in a last frame.
        onWorker(w, [w, &all, &r] {
            // The workers are visited one after another, each call blocking, so the shared totals
            // need no lock.
            all.insert(all.end(), w->latenciesNs.begin(), w->latenciesNs.end());
            r.frames += w->frames;
        });
    }
    r.framesPerSecond = double(r.frames) / seconds;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        // With 200 samples these are the sorted entries 100 and 198; without samples both figures
        // stay 0.
        r.p50Ms = double(all[all.size() / 2]) / 1e6;
        r.p99Ms = double(all[std::min(all.size() - 1, all.size() * 99 / 100)]) / 1e6;
    }
    return r;
}

void LoadGenerator::disconnect()
{
    for (LoadWorker *w : m_workers)
        onWorker(w, [w] { w->closeAll(); });
    QThread::msleep(500); // the relay notices the closed links
}

LoadResult LoadGenerator::run(const QString &urlPrefix, const QList<BenchUser> &users, int measureMs)
{
    connect(urlPrefix, users);
    const LoadResult r = measure(measureMs);
    disconnect();
    return r;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    f.open(QIODevice::ReadOnly);
    return f.readAll().split(' ').mid(0, 3).join(' ');
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // An even count takes the mean of the middle two: 1, 2, 4, 10 gives 3.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median of each figure over rounds.
LoadResult medianOf(const std::vector<LoadResult> &rounds)
{
    std::vector<double> fps, p50, p99, frames;
    for (const LoadResult &r : rounds) {
        fps.push_back(r.framesPerSecond);
        p50.push_back(r.p50Ms);
        p99.push_back(r.p99Ms);
        frames.push_back(double(r.frames));
    }
    // The order follows LoadResult's fields. Each median is taken on its own, so the figures may
    // stem from different rounds.
    return {median(fps), median(p50), median(p99), qint64(median(frames))};
}
