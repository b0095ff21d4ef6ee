// Incoming encrypted one-to-one messages per second over a real WebSocket: a peer writes N
// encrypted chat frames through the in-process server; the receiving client decrypts,
// de-duplicates and stores them; the clock stops when the last row is in its database. Printed
// with the ratio to raw SQLite inserting the same rows in one transaction, in the same run.
//
//   bench_incoming [messages]      (default 5000)
//
// Ratio measured on the shared 2-core build machine (noisy, other builds running): 0.023 with a
// server commit per stored frame, a "received" frame and a contact save per message and a
// sleeping wait loop; 0.05-0.09 with the server's stores committed once per event-loop turn,
// counts of kept frames held in memory, confirmations and contact saves coalesced per turn.

#include "client_harness.h"
#include "core/logging.h"
#include "raw_sqlite.h"
#include "services/database_service.h"
#include "services/relay_frames.h"
#include "services/relay_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    oskel::logging::setStderrEnabled(false);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;

    TestServer server;
    TestClient alice(server.port()), bob(server.port());
    if (!alice.registerAs(QStringLiteral("alice")) || !bob.registerAs(QStringLiteral("bob"))
        || !befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob"))) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }

    // The frames as bob's client would write them, encrypted before the clock starts.
    std::vector<nlohmann::ordered_json> frames;
    std::vector<ChatMessage> rows;
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.id = ChatMessage::newId();
        m.from = bob.id();
        m.to = alice.id();
        m.content = QStringLiteral("消息 %1: the quick brown fox jumps over the lazy dog").arg(i);
        m.status = MessageStatus::delivered;
        auto payload = m.toJson();
        payload["content"] = bob.auth().e2e().encrypt(alice.id(), m.content).toStdString();
        frames.push_back(relay::frame("chat-relay", alice.id(), std::nullopt, payload));
        rows.push_back(m);
    }

    QElapsedTimer timer;
    timer.start();
    for (const auto &frame : frames)
        bob.chat().link().send(frame);
    if (!waitFor([&] { return alice.chat().getMessages(bob.id()).size() == count; }, 600'000)) {
        std::fprintf(stderr, "only %lld of %d messages arrived\n",
                     static_cast<long long>(alice.chat().getMessages(bob.id()).size()), count);
        return 1;
    }
    // Results come back in submission order: once this read is answered, every insert is done.
    await(alice.chat().database().loadGroups());
    const double serviceSeconds = double(timer.nsecsElapsed()) / 1e9;
    const double rawSeconds = rawSqlite(rows);

    std::printf("incoming encrypted messages: %d\n", count);
    std::printf("  received, decrypted and stored: %10.0f messages/s (%.3f s)\n", count / serviceSeconds, serviceSeconds);
    std::printf("  raw SQLite, one transaction:    %10.0f rows/s (%.3f s)\n", count / rawSeconds, rawSeconds);
    std::printf("  ratio (goal >= 0.5):            %10.3f\n", rawSeconds / serviceSeconds);
    return 0;
}
