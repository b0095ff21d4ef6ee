/*
 * Opens many WebSocket links to the server from a few threads, holds them idle and measures how
 * long they took to be greeted and answered. IdleLinks::open spreads the links over the threads
 * round-robin, and each LinkWorker keeps a limited number connecting: a link that is greeted, or
 * fails before that, makes room for the next. Links and sockets belong to their worker's thread;
 * the calling thread polls the atomic counters and reads the lists of links only after all have
 * finished. All times come from one clock, started before the threads.
 */
#include "idle_links.h"

#include "raw_ws_writer.h"

#include <QMetaObject>
#include <QObject>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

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
        // One byte less than the marker is enough to find it split over two reads: for the 6 bytes
        // of "pong" with its quotes, 5 are kept.
        m_tail = text.right(marker.size() - 1);
        return false;
    }

    void onReadyRead()
    {
        QByteArray data = m_socket->readAll();
        if (m_state == State::Upgrading) {
            // The reply header can come in pieces, so it gathers in m_tail until its blank line;
            // bytes after that already belong to the greeting and are searched below.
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
            // Frees the place before the pong, so the window limits connecting and greeting only.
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
        // The first end counts: a socket error after the pong changes nothing, and done() goes out
        // once per link, which keeps the worker's counters right.
        if (m_state == State::Idle || m_state == State::Failed)
            return;
        // A link in Pinging has already emitted greeted(); a second one would open an extra link.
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

} // namespace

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
        // Queued, because a failed bind emits greeted() inside open(); a direct call would nest
        // openNext() once per failing link.
        connect(link, &Link::greeted, this, &LinkWorker::openNext, Qt::QueuedConnection);
        connect(link, &Link::done, this, [this, link] {
            if (link->state() == Link::State::Failed) {
                if (failed++ == 0)
                    std::fprintf(stderr, "a link failed: %s\n", qPrintable(link->error()));
            }
            // Raised last, after the link's state, its times and the failed count, since
            // IdleLinks::open reads those once the sum is complete.
            ++finished;
        });
        link->open(m_port);
    }

    std::vector<LinkPlan> m_plans;
    size_t m_next = 0;
    quint16 m_port = 0;
    const QElapsedTimer *m_clock = nullptr;
};

namespace {
double percentileMs(std::vector<qint64> &ns, double p)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    // The index is the count times p, rounded down: of 4 sorted values, 0.50 takes ns[2] and 0.99
    // takes ns[3]. The min keeps p = 1 in range.
    return double(ns[std::min(ns.size() - 1, size_t(double(ns.size()) * p))]) / 1e6;
}

} // namespace

IdleLinks::~IdleLinks()
{
    close();
}

IdleLinks::Result IdleLinks::open(quint16 port, const QList<BenchUser> &users)
{
    const Options &o = m_options;
    std::vector<std::vector<LinkPlan>> plans(static_cast<size_t>(o.threads));
    for (int i = 0; i < o.links; ++i) {
        const quint32 source = QHostAddress(QHostAddress::LocalHost).toIPv4Address() + 1 + quint32(i % o.sources);
        const QByteArray target = "/ws?token=" + users[i % users.size()].token.toLatin1();
        plans[size_t(i % o.threads)].push_back({QHostAddress(source), target});
    }
    m_clock.start();
    for (int t = 0; t < o.threads; ++t) {
        auto *thread = new QThread;
        auto *worker = new LinkWorker;
        worker->moveToThread(thread);
        thread->start();
        // Runs in the worker's thread, so links and sockets are created there. The window is
        // shared out, at least one per thread: 10 over 4 threads gives 2 each; with 0 a worker
        // would open no link.
        QMetaObject::invokeMethod(worker, [worker, p = std::move(plans[size_t(t)]), port,
                                           w = std::max(1, o.window / o.threads), c = &m_clock]() mutable {
            worker->start(std::move(p), port, w, c);
        });
        m_threads.push_back(thread);
        m_workers.push_back(worker);
    }
    auto finishedLinks = [&] {
        int n = 0;
        for (LinkWorker *w : m_workers)
            n += w->finished.load();
        return n;
    };
    QElapsedTimer deadline;
    deadline.start();
    while (finishedLinks() < o.links && deadline.elapsed() < 300'000)
        QThread::msleep(5);
    if (finishedLinks() < o.links)
        qFatal("only %d of %d links finished", finishedLinks(), o.links);

    Result r;
    std::vector<qint64> connectNs;
    qint64 lastGreeted = 0;
    qint64 lastPong = 0;
    for (LinkWorker *w : m_workers) {
        r.failed += w->failed.load();
        for (const Link *l : w->links) {
            // Failed links have no full set of times, so they count only in r.failed.
            if (l->state() != Link::State::Idle)
                continue;
            connectNs.push_back(l->connectNs());
            lastGreeted = std::max(lastGreeted, l->greetedNs());
            lastPong = std::max(lastPong, l->pongNs());
        }
    }
    r.idle = int(connectNs.size());
    r.connectSeconds = double(lastGreeted) / 1e9;
    r.pingedSeconds = double(lastPong) / 1e9;
    r.p50Ms = percentileMs(connectNs, 0.50);
    r.p99Ms = percentileMs(connectNs, 0.99);
    return r;
}

void IdleLinks::close()
{
    for (size_t t = 0; t < m_workers.size(); ++t) {
        LinkWorker *w = m_workers[t];
        // Blocks until the links are gone, as sockets must be closed in their own thread while its
        // event loop runs; only then may the thread quit and the worker be deleted.
        QMetaObject::invokeMethod(w, [w] { w->closeAll(); }, Qt::BlockingQueuedConnection);
        m_threads[t]->quit();
        m_threads[t]->wait();
        delete w;
        delete m_threads[t];
    }
    // Empty lists make a second close(), such as the destructor's, do nothing.
    m_workers.clear();
    m_threads.clear();
}

#include "idle_links.moc"
