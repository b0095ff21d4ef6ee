// Frames from one instance to another through a real redis-server (Unix socket, no persistence):
// frames per second and p50/p99 from send() to the receiving instance's signal, with the bus's
// batching (the records of one event-loop turn in one PUBLISH) and without it (one PUBLISH per
// frame), in alternating rounds; prints medians and the load average.
#include "cluster_bus.h"
#include "support/redis_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFrames = 100'000;
constexpr int kBurst = 100;      // frames sent per turn of the event loop
constexpr int kInFlight = 2000;  // the sender waits while this many are unanswered
constexpr int kLoneFrames = 5000; // then one frame at a time: the latency of a quiet bus
constexpr int kFrameBytes = 300; // about a chat frame
constexpr int kRounds = 5;

struct Figures
{
    double framesPerSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
};

Figures runRound(const RedisAddress &address, qsizetype maxBatchBytes, int frames, int burst, int inFlight)
{
    auto settings = [&](const char *id) {
        return ClusterBus::Settings{address, id, maxBatchBytes, {}, [](const QString &) {}};
    };
    ClusterBus a(settings("bench-a")), b(settings("bench-b"));
    a.start();
    b.start();
    QTest::qWaitFor([&] { return a.isAvailable() && b.isAvailable(); }, 10'000);

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> sentAt(frames), latencies;
    latencies.reserve(frames);
    QObject::connect(&b, &ClusterBus::received,
                     [&](ClusterBus::Kind, const QByteArray &, const QByteArray &body, const QByteArray &) {
                         const int index = body.left(8).toInt(nullptr, 16);
                         latencies.push_back(clock.nsecsElapsed() - sentAt[index]);
                     });
    QByteArray frame(kFrameBytes, 'x');
    int sent = 0;
    const qint64 start = clock.nsecsElapsed();
    while (int(latencies.size()) < frames) {
        if (sent < frames && sent - int(latencies.size()) < inFlight) {
            for (int i = 0; i < burst && sent < frames; ++i, ++sent) {
                frame.replace(0, 8, QByteArray::number(sent, 16).rightJustified(8, '0'));
                sentAt[sent] = clock.nsecsElapsed();
                a.send("bench-b", ClusterBus::Kind::Frame, "user", frame);
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    const double seconds = double(clock.nsecsElapsed() - start) / 1e9;
    std::sort(latencies.begin(), latencies.end());
    return {frames / seconds, latencies[latencies.size() / 2] / 1e3, latencies[latencies.size() * 99 / 100] / 1e3};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RedisFixture redis;
    if (!RedisFixture::available() || !redis.start()) {
        std::fprintf(stderr, "bench_cluster_bus: redis-server is needed (scripts/setup)\n");
        return 1;
    }
    // 0: one PUBLISH per frame, 1: batched, 2: batched, one frame at a time
    std::vector<double> rate[3], p50[3], p99[3];
    for (int round = 0; round < kRounds; ++round) {
        for (int mode = 0; mode < 3; ++mode) {
            const Figures f = mode == 2 ? runRound(redis.address(), 256 * 1024, kLoneFrames, 1, 1)
                                        : runRound(redis.address(), mode ? 256 * 1024 : 1, kFrames, kBurst, kInFlight);
            rate[mode].push_back(f.framesPerSecond);
            p50[mode].push_back(f.p50Us);
            p99[mode].push_back(f.p99Us);
        }
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("%d frames of %d bytes, bursts of %d, at most %d in flight; medians of %d alternating rounds\n",
                kFrames, kFrameBytes, kBurst, kInFlight, kRounds);
    const char *names[3] = {"one PUBLISH per frame", "batched per turn     ", "one frame at a time  "};
    for (int mode = 0; mode < 3; ++mode)
        std::printf("%s  %9.0f frames/s  p50 %7.0f us  p99 %7.0f us\n", names[mode], median(rate[mode]),
                    median(p50[mode]), median(p99[mode]));
    std::printf("batched / unbatched: %.2fx frames/s\n", median(rate[1]) / median(rate[0]));
    std::printf("load average: %s", load.readAll().constData());
    return 0;
}
