/*
 * Seeds accounts directly into the server's database file, finds a port, reads a process's memory
 * figures from /proc and ends the process. The functions share no state: callers pass in the data
 * folder, pid or QProcess. A database that won't open ends the program, while failed lookups
 * return -1 or 0.
 */
#include "bench_server_process.h"

#include "password_hasher.h"
#include "server_database.h"
#include "user_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTcpServer>

namespace BenchServer {

QList<BenchUser> seedUsers(const QString &dataDir, int count)
{
    QDir().mkpath(dataDir);
    ServerDatabase db;
    QString error;
    if (!db.open(dataDir + QStringLiteral("/oskel-server.db"), &error))
        qFatal("cannot seed the database: %s", qPrintable(error));
    UserStore users(db, [] { return QDateTime::currentMSecsSinceEpoch(); }, 24LL * 3600 * 1000);
    // Hashed once and shared by all users, so the cost doesn't grow with count.
    const QString hash = PasswordHasher::hashNow({1, 64, 1}, "bench-password");
    QList<BenchUser> out;
    DbTransaction tx(db);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("bench%1").arg(i);
        const auto id = users.create(name, hash, {});
        out.append({*id, name, users.issueToken(*id)});
    }
    tx.commit();
    return out;
}

qint64 statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole name match: "VmRSS:  1234 kB" yields 1234 for "VmRSS".
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

quint16 waitForPort(QProcess &p, const QByteArray &marker)
{
    // Kept across reads because the marker can arrive in pieces.
    QByteArray out;
    while (p.state() != QProcess::NotRunning && p.waitForReadyRead(10'000)) {
        out += p.readAllStandardOutput();
        if (p.processChannelMode() != QProcess::MergedChannels)
            out += p.readAllStandardError();
        const qsizetype at = out.indexOf(marker);
        if (at >= 0) {
            QByteArray digits;
            for (char c : out.mid(at + marker.size())) {
                if (c < '0' || c > '9')
                    break;
                digits += c;
            }
            if (!digits.isEmpty())
                return quint16(digits.toUInt());
        }
    }
    return 0;
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick; probe releases the port on return.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void stopProcess(QProcess &p)
{
    p.terminate();
    // Five seconds for an orderly exit, then a forced one.
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(2000);
}

} // namespace BenchServer
