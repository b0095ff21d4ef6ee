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

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <unistd.h>

#include <cstdio>

using namespace clitest;

namespace {

// User plus system time of a process so far, in seconds (fields 14 and 15 of /proc/PID/stat).
std::optional<double> cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces: the fields counted from after its closing parenthesis.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The oskel-cli child of this process that runs with that profile.
std::optional<qint64> childWithProfile(const QString &profile)
{
    const QString parent = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray statText = stat.readAll();
        const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == parent.toLatin1() && cmdline.readAll().split('\0').contains(profile.toUtf8()))
            return pid;
    }
    return std::nullopt;
}

bool loggedIn(CliShell &shell, const QString &name)
{
    const Json result = shell.command(QStringLiteral("login %1 secret-pass-1").arg(name));
    return result.value("ok", false) && shell.waitForEvent("connected");
}

int fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (qEnvironmentVariableIsEmpty("OSKEL_CLI"))
        qputenv("OSKEL_CLI", OSKEL_CLI_BIN);
    if (qEnvironmentVariableIsEmpty("OSKEL_SERVER_BIN"))
        qputenv("OSKEL_SERVER_BIN", OSKEL_SERVER_BIN_PATH);
    qputenv("OSKEL_SECURE_STORE", "memory");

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
