#pragma once
// What the benchmarks that drive oskel-cli shells share: the programs they run and the sessions
// they keep, logging a shell in, and readings of the children from /proc (a process's CPU time so
// far, the oskel-cli child that runs with a given profile).

#include "cli_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace clitest {

// The programs built with the bench unless the environment names others; secrets stay in memory
// for the run (OSKEL_SECURE_STORE=memory), so each shell logs in itself.
inline void useBuiltPrograms(const char *cli, const char *server)
{
    if (qEnvironmentVariableIsEmpty("OSKEL_CLI"))
        qputenv("OSKEL_CLI", cli);
    if (qEnvironmentVariableIsEmpty("OSKEL_SERVER_BIN"))
        qputenv("OSKEL_SERVER_BIN", server);
    qputenv("OSKEL_SECURE_STORE", "memory");
}

inline bool loggedIn(CliShell &shell, const QString &name)
{
    const Json result = shell.command(QStringLiteral("login %1 secret-pass-1").arg(name));
    return result.value("ok", false) && shell.waitForEvent("connected");
}

// Says what went wrong on standard error; the exit status of a failed run.
inline int fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

// User plus system time of a process so far, in seconds (fields 14 and 15 of /proc/PID/stat).
inline std::optional<double> cpuSeconds(qint64 pid)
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
inline std::optional<qint64> childWithProfile(const QString &profile)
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

} // namespace clitest
