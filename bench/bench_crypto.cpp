// Cost of the end-to-end forms: a 50 MB attachment through encryptBytes + decryptBytes, the
// same bytes through a bare OpenSSL AES-256-GCM loop in the same run (the ceiling), and one
// short text through encrypt + decrypt. Prints the figures and the ratio ceiling / service.
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr qsizetype kFileSize = 50 * 1000 * 1000;

struct Installation
{
    MemoryPreferences prefs;
    MemorySecureStore secure;
    E2EEncryption e2e{prefs, secure};
};

// Two installations that have exchanged keys, and one 50 MB file, made once.
struct World
{
    Installation alice, bob;
    QByteArray file;

    World()
        : file(kFileSize, Qt::Uninitialized)
    {
        oskel::crypto::fillRandom(reinterpret_cast<unsigned char *>(file.data()), std::size_t(file.size()));
        const QString alicePublic = QCoro::waitFor(alice.e2e.getPublicKeyBase64());
        const QString bobPublic = QCoro::waitFor(bob.e2e.getPublicKeyBase64());
        QCoro::waitFor(alice.e2e.deriveSessionKey(QStringLiteral("bob"), bobPublic));
        QCoro::waitFor(bob.e2e.deriveSessionKey(QStringLiteral("alice"), alicePublic));
    }
};

World &world()
{
    static World w;
    return w;
}

// The attachment path: the file's buffer is handed over and sealed in place, the sealed buffer
// handed over and opened in place, and the result is the next round's input.
void BM_ServiceBytes(benchmark::State &state)
{
    World &w = world();
    QByteArray buffer = w.file;
    buffer.detach();
    for (auto _ : state) {
        std::optional<QByteArray> sealed = w.alice.e2e.encryptBytes(QStringLiteral("bob"), std::move(buffer));
        std::optional<QByteArray> opened = sealed ? w.bob.e2e.decryptBytes(QStringLiteral("alice"), std::move(*sealed))
                                                  : std::nullopt;
        if (!opened || opened->size() != w.file.size()) {
            state.SkipWithError("round trip failed");
            break;
        }
        buffer = std::move(*opened);
        benchmark::DoNotOptimize(buffer.constData());
    }
    if (buffer != w.file)
        state.SkipWithError("round trip changed the bytes");
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_ServiceBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the copying forms, each result a fresh buffer.
void BM_ServiceBytesCopying(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state) {
        const std::optional<QByteArray> sealed = w.alice.e2e.encryptBytes(QStringLiteral("bob"), w.file);
        const std::optional<QByteArray> opened = w.bob.e2e.decryptBytes(QStringLiteral("alice"), *sealed);
        if (!opened || opened->size() != w.file.size())
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(opened->constData());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_ServiceBytesCopying)->Unit(benchmark::kMillisecond)->UseRealTime();

// One AES-256-GCM encrypt and decrypt of the file straight on EVP, into the given buffers.
bool bareEvpRoundTrip(const QByteArray &file, QByteArray &sealed, QByteArray &opened)
{
    static const unsigned char key[32] = {7};
    static const unsigned char nonce[12] = {9};
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
    const auto *in = reinterpret_cast<const unsigned char *>(file.constData());
    auto *mid = reinterpret_cast<unsigned char *>(sealed.data());
    auto *out = reinterpret_cast<unsigned char *>(opened.data());
    const int size = int(file.size());
    unsigned char tag[16];
    int n = 0;
    return EVP_EncryptInit_ex2(ctx.get(), cipher, key, nonce, nullptr) == 1
           && EVP_EncryptUpdate(ctx.get(), mid, &n, in, size) == 1
           && EVP_EncryptFinal_ex(ctx.get(), mid + n, &n) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1
           && EVP_DecryptInit_ex2(ctx.get(), cipher, key, nonce, nullptr) == 1
           && EVP_DecryptUpdate(ctx.get(), out, &n, mid, size) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1
           && EVP_DecryptFinal_ex(ctx.get(), out + n, &n) == 1;
}

// The ceiling: the same cipher straight on EVP into buffers allocated once. With fresh result
// buffers per round, as any call returning new bytes needs, the difference to the ceiling is
// the first touch of fresh memory.
void BM_BareEvp(benchmark::State &state, bool freshBuffers)
{
    World &w = world();
    QByteArray sealed(kFileSize, Qt::Uninitialized);
    QByteArray opened(kFileSize, Qt::Uninitialized);
    for (auto _ : state) {
        if (freshBuffers) {
            sealed = QByteArray(kFileSize, Qt::Uninitialized);
            opened = QByteArray(kFileSize, Qt::Uninitialized);
        }
        if (!bareEvpRoundTrip(w.file, sealed, opened))
            state.SkipWithError("EVP failed");
        benchmark::DoNotOptimize(opened.constData());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK_CAPTURE(BM_BareEvp, ceiling, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareEvp, fresh_buffers, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShortText(benchmark::State &state)
{
    World &w = world();
    const QString text = QStringLiteral("晚上七点在老地方见，别迟到 👋");
    for (auto _ : state) {
        const QString form = w.alice.e2e.encrypt(QStringLiteral("bob"), text);
        const QString back = w.bob.e2e.decrypt(QStringLiteral("alice"), form);
        if (back.size() != text.size())
            state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(back.constData());
    }
}
BENCHMARK(BM_ShortText)->Unit(benchmark::kMicrosecond);

struct Times
{
    double real = 0; // wall clock, in the benchmark's unit
    double cpu = 0;  // this process's CPU (user + system, so page faults count)
};

// Prints as usual and keeps each benchmark's times for the ratios: the median when run with
// --benchmark_repetitions, else the single run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
                times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }
    std::map<std::string, Times> times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    oskel::logging::setStderrEnabled(false);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto time = [&](const char *name) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? Times{} : it->second;
    };
    const Times service = time("BM_ServiceBytes"), copying = time("BM_ServiceBytesCopying"), bare = time("BM_BareEvp/ceiling"),
                fresh = time("BM_BareEvp/fresh_buffers"), text = time("BM_ShortText");
    if (service.real > 0 && bare.real > 0 && fresh.real > 0) {
        std::printf("\n50 MB encryptBytes+decryptBytes, buffer handed over: %.1f ms (CPU %.1f ms)\n",
                    service.real, service.cpu);
        std::printf("50 MB encryptBytes+decryptBytes, copying:  %.1f ms (CPU %.1f ms)\n", copying.real,
                    copying.cpu);
        std::printf("bare EVP AES-256-GCM ceiling:     %.1f ms (CPU %.1f ms)\n", bare.real, bare.cpu);
        std::printf("bare EVP, fresh result buffers:   %.1f ms (CPU %.1f ms)\n", fresh.real, fresh.cpu);
        std::printf("ratio ceiling/service = %.2f wall, %.2f CPU (goal >= 0.70)\n",
                    bare.real / service.real, bare.cpu / service.cpu);
        std::printf("ratio fresh-buffer EVP/copying service = %.2f wall, %.2f CPU\n",
                    fresh.real / copying.real, fresh.cpu / copying.cpu);
    }
    if (text.real > 0)
        std::printf("short text encrypt+decrypt: %.2f us per message (CPU %.2f us)\n", text.real, text.cpu);
    benchmark::Shutdown();
    return 0;
}
