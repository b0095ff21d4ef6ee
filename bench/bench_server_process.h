#pragma once

#include <QList>
#include <QProcess>
#include <QString>

// What the benchmarks that drive the real oskel-server program share: users seeded into its
// database, its start and stop, and its memory read from /proc.

struct BenchUser
{
    QString id;
    QString name;
    QString token;
};

namespace BenchServer {
// Users and tokens written straight into a fresh server database (registration over HTTP
// would spend most of the run on Argon2).
QList<BenchUser> seedUsers(const QString &dataDir, int count);
// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 statusKiB(qint64 pid, const char *field);
// Reads the process's output until marker is followed by a port number.
quint16 waitForPort(QProcess &p, const QByteArray &marker);
quint16 freePort();
void stopProcess(QProcess &p);
} // namespace BenchServer
