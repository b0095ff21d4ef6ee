#pragma once

#include "bench_server_process.h"

#include <QList>
#include <QString>

// The relay's database-heavy path: frames for users who are away are kept, and read and
// deleted again when they come back.
namespace KeptFrames {

struct Result
{
    double keptPerSecond = 0;     // frames sent to away users until all are committed (a ping's pong)
    double replayedPerSecond = 0; // the same frames delivered (read and deleted) to the returning users
};

// Sender i sends framesEach frames to recipient i, who is not connected; then the recipients
// connect and take them. The queue is empty again afterwards.
Result run(quint16 port, const QList<BenchUser> &senders, const QList<BenchUser> &recipients, int framesEach);

// The seeded users and tokens of the SQLite server database in dataDir, written into the
// (empty) PostgreSQL database at that address, so that the same clients log in to both.
void copyAccounts(const QString &dataDir, const QString &database);

} // namespace KeptFrames
