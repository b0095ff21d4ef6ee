// Soak of the headless client: two oskel-cli shells exchange messages (10,000 by default) while
// oskel-server is killed (SIGKILL) and started again at random moments, a bounded number of
// times and within a bounded time. Prints the messages lost and shown twice (the goal is 0 and
// 0) and the messages per second achieved. Not a test: figures only.
//
//   bench_cli_soak [--messages N] [--kills K] [--seconds LIMIT] [--seed S]
//
// Secrets stay in memory for this run (OSKEL_SECURE_STORE=memory): each shell logs in itself.
#include "cli_inbox.h"
#include "cli_processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <tuple>

using namespace clitest;

namespace {

// Limits of one run. The messages count covers both directions together and seconds bounds the
// exchange loop, not the closing wait after it.
struct Options
{
    int messages = 10'000;
    int kills = 4;
    int seconds = 300;
    quint32 seed = 1;
};

// Reads name and value pairs, stepping by two from the first argument. An unknown name is skipped
// with its value, and a last name without a value is ignored.
Options readOptions(const QStringList &args)
{
    Options options;
    // Drawn afresh for each run unless --seed replaces it below. The summary prints it, so the
    // same kill delays can be drawn again.
    options.seed = QRandomGenerator::global()->generate();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        // Text that is not a number gives 0, which becomes 2 messages or 10 seconds through the
        // lower bounds, but no kills at all.
        const uint value = args.at(i + 1).toUInt();
        if (args.at(i) == QLatin1String("--messages"))
            options.messages = std::max(2, int(value));
        else if (args.at(i) == QLatin1String("--kills"))
            options.kills = int(value);
        else if (args.at(i) == QLatin1String("--seconds"))
            options.seconds = std::max(10, int(value));
        else if (args.at(i) == QLatin1String("--seed"))
            options.seed = value;
    }
    return options;
}

// Returns the user id from the shell's reply. The other shell needs it as the address for its open
// and send commands.
QString login(CliShell &shell, const QString &name, const QString &password)
{
    const Json result = shell.command(QStringLiteral("login %1 %2").arg(name, password));
    return text(result.value("result", Json()).value("user_id", Json()));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = readOptions(app.arguments());
    // A path already set in the environment wins over the built program.
    if (qEnvironmentVariableIsEmpty("OSKEL_CLI"))
        qputenv("OSKEL_CLI", OSKEL_CLI_BIN);
    if (qEnvironmentVariableIsEmpty("OSKEL_SERVER_BIN"))
        qputenv("OSKEL_SERVER_BIN", OSKEL_SERVER_BIN_PATH);
    qputenv("OSKEL_SECURE_STORE", "memory");
    QRandomGenerator random(options.seed);

    CliServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start oskel-server\n");
        return 1;
    }
    const QString password = QStringLiteral("soak-password");
    CliClient alice(server, QStringLiteral("alice"));
    CliClient bob(server, QStringLiteral("bob"));
    alice.run({QStringLiteral("register"), alice.name(), password});
    bob.run({QStringLiteral("register"), bob.name(), password});
    auto aliceShell = alice.shell();
    auto bobShell = bob.shell();
    const QString aliceId = login(*aliceShell, alice.name(), password);
    const QString bobId = login(*bobShell, bob.name(), password);
    if (aliceId.isEmpty() || bobId.isEmpty() || !aliceShell->waitForEvent("connected")
        || !bobShell->waitForEvent("connected")) {
        std::fprintf(stderr, "the shells could not log in\n");
        return 1;
    }
    aliceShell->command(QStringLiteral("open ") + bobId);
    bobShell->command(QStringLiteral("open ") + aliceId);

    // An odd count is rounded down: 10,001 gives 5,000 each way, so 10,000 are sent.
    const int each = options.messages / 2;
    Inbox atBob{aliceId};
    Inbox atAlice{bobId};
    // Both marks are taken before the first send, so no message can arrive ahead of the place
    // where reading starts.
    atBob.read = bobShell->mark();
    atAlice.read = aliceShell->mark();

    QElapsedTimer clock;
    clock.start();
    // All sends are written at once without waiting for replies, so the kills fall among a
    // backlog. The number makes each text unique within its direction, which lets the report name
    // the missing ones.
    for (int i = 0; i < each; ++i) {
        aliceShell->write(QStringLiteral("send %1 a-%2").arg(bobId).arg(i));
        bobShell->write(QStringLiteral("send %1 b-%2").arg(aliceId).arg(i));
    }

    int kills = 0;
    qint64 nextKillMs = 500 + random.bounded(2500);
    // -1 means that no restart is due. Otherwise it holds the time to start the killed server
    // again, so a second kill cannot come before that restart.
    qint64 restartAtMs = -1;
    const qint64 limitMs = qint64(options.seconds) * 1000;
    // Ends when both inboxes are full or the time is up, so a fast run may see fewer kills than
    // asked for.
    while (clock.elapsed() < limitMs) {
        const qint64 now = clock.elapsed();
        atBob.take(*bobShell, now);
        atAlice.take(*aliceShell, now);
        if (atBob.contents.size() >= each && atAlice.contents.size() >= each)
            break;
        if (restartAtMs < 0 && kills < options.kills && now >= nextKillMs) {
            server.crash();
            ++kills;
            // The server stays down for 200 to 1999 ms, plus up to a loop turn: killed at 1500
            // with 700 drawn, it is due back at 2400.
            restartAtMs = now + 200 + random.bounded(1800);
            std::printf("server killed at %.1f s\n", double(now) / 1000);
        } else if (restartAtMs >= 0 && now >= restartAtMs) {
            if (!server.start())
                std::fprintf(stderr, "the server did not start again\n");
            restartAtMs = -1;
            nextKillMs = now + 500 + random.bounded(2500);
        }
        QThread::msleep(20);
    }
    // The loop can end between a kill and its restart. Without a server the shells could not
    // deliver the rest during their closing wait.
    if (restartAtMs >= 0)
        server.start();
    // Both values are fixed before the closing wait. A message that arrives during it still counts
    // as delivered, though the run is reported as not finished in time.
    const qint64 lastArrival = std::max(atBob.lastArrivalMs, atAlice.lastArrivalMs);
    const bool finished = atBob.contents.size() >= each && atAlice.contents.size() >= each;

    // Whatever is still on its way gets the shells' closing wait; then the counts are final.
    aliceShell->finish();
    bobShell->finish();
    atBob.take(*bobShell, clock.elapsed());
    atAlice.take(*aliceShell, clock.elapsed());

    const int delivered = int(atBob.contents.size() + atAlice.contents.size());
    const int lost = 2 * each - delivered;
    const int twice = atBob.twice() + atAlice.twice();
    std::printf("messages sent:        %d (%d each way), seed %u\n", 2 * each, each, options.seed);
    std::printf("server kills:         %d\n", kills);
    std::printf("messages lost:        %d\n", lost);
    std::printf("messages shown twice: %d\n", twice);
    std::printf("all arrived in time:  %s\n", finished ? "yes" : "no");
    // Pairs each inbox with that of its sender, which holds the ids and statuses of the messages
    // sent, and with the prefix of their texts.
    for (const auto &[inbox, sender, prefix] :
         {std::tuple{&atBob, &atAlice, 'a'}, std::tuple{&atAlice, &atBob, 'b'}}) {
        QStringList missing;
        for (int i = 0; i < each && missing.size() < 10; ++i) {
            const QString text = QStringLiteral("%1-%2").arg(QChar::fromLatin1(prefix)).arg(i);
            const QString id = sender->ownIdByText.value(text);
            if (!inbox->contents.contains(text))
                missing.append(text + u'(' + sender->ownStatusById.value(id, QStringLiteral("no result")) + u')');
        }
        if (!missing.isEmpty())
            std::printf("not shown (first 10): %s\n", qPrintable(missing.join(u' ')));
    }
    // The rate runs to the last arrival seen in the loop, not to the end of the run: 10,000
    // delivered with the last at 40,000 ms gives 250. With no arrival it prints 0 instead of
    // dividing by zero.
    std::printf("messages per second:  %.0f (%d in %.1f s)\n",
                lastArrival > 0 ? delivered * 1000.0 / double(lastArrival) : 0.0, delivered,
                double(lastArrival) / 1000);
    return 0;
}
