// CPU of one side of a 640x480 video call: two oskel-cli shells call each other through
// oskel-server on loopback (test sources: the fake camera gives 640x480 at 30 frames a second,
// host candidates on 127.0.0.1 only, no ICE servers). Once media flows, the caller's user and
// system time are read from /proc over the given span and printed as a share of one core,
// with the frames and audio buffers it decoded in that span. Not a test: figures only.
//
//   bench_call_cpu [seconds]      (default 10)
//
// Secrets stay in memory for this run (OSKEL_SECURE_STORE=memory): each shell logs in itself.
#include "call_cli_helpers.h"
#include "cli_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <cstdio>

using namespace clitest;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    useBuiltPrograms(OSKEL_CLI_BIN, OSKEL_SERVER_BIN_PATH);

    CliServer server;
    if (!server.start())
        return fail("oskel-server did not start");
    CliClient alice(server, QStringLiteral("alice"));
    CliClient bob(server, QStringLiteral("bob"));
    if (!alice.registerAccount() || !bob.registerAccount())
        return fail("registration failed");
    pinToLoopback(alice);
    pinToLoopback(bob);

    auto aliceShell = alice.shell();
    auto bobShell = bob.shell();
    if (!loggedIn(*aliceShell, alice.name()) || !loggedIn(*bobShell, bob.name()))
        return fail("login failed");
    if (!aliceShell->command(QStringLiteral("call %1 --video").arg(bob.id())).value("ok", false))
        return fail("call refused");
    if (!bobShell->waitForEvent("call", inState("ringing")) || !bobShell->command(QStringLiteral("answer")).value("ok", false))
        return fail("the call did not ring");
    if (!aliceShell->waitForEvent("call", inState("connected")))
        return fail("the call did not connect");
    // Media flows both ways before the span starts.
    const auto flowing = [](const Json &j) { return counter(j, "video_in") > 0 && counter(j, "audio_in") > 0; };
    if (!aliceShell->waitForEvent("call-media", flowing) || !bobShell->waitForEvent("call-media", flowing))
        return fail("no media");

    const std::optional<qint64> pid = childWithProfile(alice.profile());
    if (!pid)
        return fail("the caller's process is not found");
    const qsizetype from = aliceShell->mark();
    const std::optional<double> cpuBefore = cpuSeconds(*pid);
    QElapsedTimer wall;
    wall.start();
    // One report a second; the audio count rises with each while media flows.
    std::optional<Json> first = aliceShell->waitForEvent("call-media", {}, from);
    std::optional<Json> last = first;
    for (int i = 0; last && i < seconds; ++i) {
        const quint64 before = counter(*last, "audio_in");
        last = aliceShell->waitForEvent("call-media", [before](const Json &j) { return counter(j, "audio_in") > before; },
                                        from);
    }
    if (!first || !last)
        return fail("media reports stopped");
    const std::optional<double> cpuAfter = cpuSeconds(*pid);
    const double span = double(wall.nsecsElapsed()) / 1e9;
    if (!cpuBefore || !cpuAfter)
        return fail("/proc cannot be read");

    const double video = double(counter(*last, "video_in") - counter(*first, "video_in"));
    const double audio = double(counter(*last, "audio_in") - counter(*first, "audio_in"));
    std::printf("640x480 video call through oskel-server on loopback, the caller's oskel-cli over %.1f s:\n", span);
    std::printf("  CPU                 %5.1f %% of one core (user + system)\n", 100.0 * (*cpuAfter - *cpuBefore) / span);
    std::printf("  video received      %5.1f frames/s decoded\n", video / seconds);
    std::printf("  audio received      %5.1f buffers/s decoded\n", audio / seconds);
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadAverage = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0) : QByteArray("?");
    std::printf("  machine             %ld online cores, load average %s (shared with whatever else runs)\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadAverage.constData());

    aliceShell->command(QStringLiteral("hangup"));
    aliceShell->finish();
    bobShell->finish();
    return 0;
}
