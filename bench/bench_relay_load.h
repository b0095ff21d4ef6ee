#pragma once

#include "bench_server_process.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
class QWebSocket;

struct LoadResult
{
    double framesPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    qint64 frames = 0;
};

// The clients of one thread. Each client bounces "chat-relay" frames with its partner.
class LoadWorker : public QObject
{
    Q_OBJECT
public:
    struct Client
    {
        QWebSocket *socket = nullptr;
        QByteArray head; // frame text up to the sequence number
        bool initiator = false;
        qint64 seq = 0;
    };

    std::atomic<int> connected{0};
    std::atomic<bool> measuring{false};
    std::atomic<bool> stopping{false};
    bool ackMode = false; // set before open()
    std::vector<qint64> latenciesNs; // read after closeAll()
    qint64 frames = 0;

    void open(const QList<QString> &urlPrefixes, const QList<BenchUser> &mine, const QList<QString> &partners,
              const QList<bool> &initiators);
    void start(int perPair);
    void closeAll();

private:
    void send(Client &c);
    void received(Client &c, const QString &text);
    std::vector<std::unique_ptr<Client>> m_clients;
};

// Runs the same load against any relay that speaks the protocol, from a few threads.
class LoadGenerator
{
public:
    explicit LoadGenerator(int threads);
    ~LoadGenerator();
    int threads() const { return int(m_workers.size()); }
    static int frameBytes();
    // Clients that ask for the ack extension (hello "ack") and confirm every frame ("received"),
    // as oskel clients do; off: clients of the first protocol, which confirm nothing.
    void setAckMode(bool on);
    // Opens a client per user (pairs: user 2k and 2k+1 are partners) and waits for them all.
    void connect(const QString &urlPrefix, const QList<BenchUser> &users);
    // The same with each user's own address (urlPrefixes[i] for users[i]: clients spread over servers).
    void connect(const QList<QString> &urlPrefixes, const QList<BenchUser> &users);
    // Bounces frames on the open clients for a warm-up second and measureMs, then lets them drain.
    LoadResult measure(int measureMs);
    void disconnect();
    // connect, measure, disconnect.
    LoadResult run(const QString &urlPrefix, const QList<BenchUser> &users, int measureMs);

private:
    std::vector<QThread *> m_threads;
    std::vector<LoadWorker *> m_workers;
};

// The machine's load average (1, 5 and 15 minutes), printed beside every figure.
QByteArray loadAverage();
double median(std::vector<double> v);
// The median of each figure over rounds.
LoadResult medianOf(const std::vector<LoadResult> &rounds);
