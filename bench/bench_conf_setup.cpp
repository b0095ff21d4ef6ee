// A four-member 640x480 video conference of oskel-cli shells through oskel-server on loopback
// (test sources, host candidates on 127.0.0.1 only, no ICE servers). Prints
//  - the CPU of each member (user + system time from /proc over the span) while all four send
//    to and receive from each other;
//  - the time from the last member's conf-join to media (video and audio decoded) from every
//    other member at every member: the median of fresh conferences. A member's media counts as
//    arrived at its first "conf-media" line with both counters above 0; at the default cadence
//    (one line a second) that reading is up to a second late, so the rounds run twice: at the
//    default cadence and with OSKEL_CONF_MEDIA_MS=20. Not a test: figures only.
//
//   bench_conf_setup [seconds] [rounds]      (defaults 10 and 3)
//
// Secrets stay in memory for this run (OSKEL_SECURE_STORE=memory): each shell logs in itself.
#include "call_cli_helpers.h"
#include "cli_bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

using namespace clitest;

namespace {

constexpr int kMembers = 4;

struct Member
{
    std::unique_ptr<CliClient> client;
    std::unique_ptr<CliShell> shell;
};

// Waits until the shell lists the group.
bool knowsGroup(CliShell &shell, const QString &group)
{
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(kWaitMs)) {
        const Json groups = shell.command(QStringLiteral("groups")).value("result", Json());
        if (std::any_of(groups.begin(), groups.end(), [&](const Json &g) { return text(g.value("id", Json())) == group; }))
            return true;
        QThread::msleep(100);
    }
    return false;
}

bool openShells(std::vector<Member> &members, const QString &group)
{
    for (Member &m : members) {
        m.shell = m.client->shell(true);
        if (!loggedIn(*m.shell, m.client->name()))
            return false;
    }
    for (Member &m : members) {
        if (!knowsGroup(*m.shell, group))
            return false;
    }
    return true;
}

bool arrived(const Json &j)
{
    return j.value("event", "") == "conf-media" && counter(j, "video_in") > 0 && counter(j, "audio_in") > 0;
}

// What the members logged during a round, each line with the time it was read (ms after the
// last conf-join) and the member's name.
using Trace = std::vector<std::pair<double, QByteArray>>;

void readLogs(std::vector<Member> &members, double at, Trace &trace)
{
    for (Member &m : members)
        for (const QByteArray &line : m.shell->takeLog().split('\n'))
            if (line.contains("[Conference]"))
                trace.emplace_back(at, m.client->name().toUtf8() + ": " + line);
}

// Members 0..2 join a fresh conference; the time from member 3's conf-join until every member
// has read media from each of the three others, in ms; nullopt when it did not come.
std::optional<double> oneRound(std::vector<Member> &members, const QString &group, Trace &trace)
{
    std::vector<qsizetype> marks;
    for (Member &m : members)
        marks.push_back(m.shell->mark());
    if (!members.at(0).shell->command(QStringLiteral("conf-start ") + group).value("ok", false))
        return std::nullopt;
    for (int i = 1; i < kMembers; ++i)
        if (!members.at(i).shell->waitForEvent("conf-invite", {}, marks.at(i))
            || (i < kMembers - 1 && !members.at(i).shell->command(QStringLiteral("conf-join")).value("ok", false)))
            return std::nullopt;
    CliShell &last = *members.back().shell;
    marks.clear();
    for (Member &m : members)
        marks.push_back(m.shell->mark());
    Trace earlier; // what came before the last join is not shown
    readLogs(members, 0, earlier);
    QElapsedTimer clock;
    clock.start();
    if (!last.command(QStringLiteral("conf-join")).value("ok", false))
        return std::nullopt;
    // The (receiver, sender) pairs still waiting; every shell is read every few milliseconds.
    std::map<int, std::set<QString>> waiting;
    for (int i = 0; i < kMembers; ++i)
        for (int j = 0; j < kMembers; ++j)
            if (i != j)
                waiting[i].insert(members.at(j).client->id());
    double lastArrival = 0;
    while (!waiting.empty() && !clock.hasExpired(kWaitMs)) {
        readLogs(members, double(clock.nsecsElapsed()) / 1e6, trace);
        for (auto it = waiting.begin(); it != waiting.end();) {
            for (const Json &j : members.at(it->first).shell->linesSince(marks.at(it->first)))
                if (arrived(j) && it->second.erase(text(j.value("from", Json()))))
                    lastArrival = double(clock.nsecsElapsed()) / 1e6;
            it = it->second.empty() ? waiting.erase(it) : std::next(it);
        }
        QThread::msleep(2);
    }
    return waiting.empty() ? std::optional<double>(lastArrival) : std::nullopt;
}

// A round this slow (or one that failed) prints what the members logged during it.
constexpr double kSlowRoundMs = 2000;

void printTrace(const std::vector<Member> &members, std::optional<double> took, const Trace &trace)
{
    std::fprintf(stderr, "-- a slow round (%s ms): what the members logged, ms after the last conf-join\n",
                 took ? qPrintable(QString::number(*took, 'f', 0)) : "no media");
    for (const Member &m : members)
        std::fprintf(stderr, "   %s is %s\n", qPrintable(m.client->name()), qPrintable(m.client->id()));
    for (const auto &[at, line] : trace)
        std::fprintf(stderr, "%8.1f %s\n", at, line.constData());
}

bool leaveAll(std::vector<Member> &members)
{
    for (Member &m : members) {
        const qsizetype since = m.shell->mark();
        m.shell->command(QStringLiteral("conf-leave"));
        if (!m.shell->waitForEvent("conference", inState("idle"), since))
            return false;
    }
    return true;
}

std::optional<double> medianOfRounds(std::vector<Member> &members, const QString &group, int rounds, const char *label)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        Trace trace;
        const std::optional<double> t = oneRound(members, group, trace);
        if (!t || *t > kSlowRoundMs)
            printTrace(members, t, trace);
        if (!t || !leaveAll(members))
            return std::nullopt;
        times.push_back(*t);
    }
    std::sort(times.begin(), times.end());
    std::printf("  join to all media    %6.0f ms median (%s; rounds:", times.at(times.size() / 2), label);
    for (const double t : times)
        std::printf(" %.0f", t);
    std::printf(")\n");
    return times.at(times.size() / 2);
}

// Starts a conference of all four and prints each member's CPU over the span.
bool printCpu(std::vector<Member> &members, const QString &group, int seconds)
{
    Trace trace;
    if (!oneRound(members, group, trace))
        return false;
    std::vector<qint64> pids;
    std::vector<double> before;
    for (Member &m : members) {
        const std::optional<qint64> pid = childWithProfile(m.client->profile());
        const std::optional<double> cpu = pid ? cpuSeconds(*pid) : std::nullopt;
        if (!cpu)
            return false;
        pids.push_back(*pid);
        before.push_back(*cpu);
    }
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(seconds);
    const double span = double(wall.nsecsElapsed()) / 1e9;
    std::printf("  CPU per member over %.1f s (user + system, %% of one core):", span);
    for (size_t i = 0; i < pids.size(); ++i)
        std::printf(" %s %.1f", qPrintable(members.at(i).client->name()), 100.0 * (cpuSeconds(pids.at(i)).value_or(0) - before.at(i)) / span);
    std::printf("\n");
    return leaveAll(members);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    useBuiltPrograms(OSKEL_CLI_BIN, OSKEL_SERVER_BIN_PATH);
    qunsetenv("OSKEL_CONF_MEDIA_MS");

    CliServer server;
    if (!server.start())
        return fail("oskel-server did not start");
    const QStringList names = {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("dave")};
    std::vector<Member> members;
    QStringList ids;
    for (const QString &name : names) {
        Member m{std::make_unique<CliClient>(server, name), nullptr};
        if (!m.client->registerAccount())
            return fail("registration failed");
        pinToLoopback(*m.client);
        ids.append(m.client->id());
        members.push_back(std::move(m));
    }
    // Secrets live in memory only: the group is made in a logged-in shell.
    Member &first = members.front();
    first.shell = first.client->shell();
    if (!loggedIn(*first.shell, first.client->name()))
        return fail("login failed");
    const Json made = first.shell->command(QStringLiteral("create-group team ") + ids.mid(1).join(u' ')).value("result", Json());
    const QString group = made.is_object() ? text(made.value("id", Json())) : QString();
    if (group.isEmpty())
        return fail("the group was not made");
    first.shell->finish();

    std::printf("640x480 video conference of %d oskel-cli members through oskel-server on loopback:\n", kMembers);
    if (!openShells(members, group) || !printCpu(members, group, seconds))
        return fail("the conference for the CPU figure did not come up");
    if (!medianOfRounds(members, group, rounds, "conf-media once a second"))
        return fail("a round at the default cadence did not complete");
    for (Member &m : members)
        m.shell->finish();
    qputenv("OSKEL_CONF_MEDIA_MS", "20");
    if (!openShells(members, group) || !medianOfRounds(members, group, rounds, "conf-media every 20 ms"))
        return fail("a round at the 20 ms cadence did not complete");
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadAverage = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0) : QByteArray("?");
    std::printf("  machine              %ld online cores, load average %s (goal <= 500 ms)\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadAverage.constData());
    for (Member &m : members)
        m.shell->finish();
    return 0;
}
