// Message rows written through DatabaseService per second, against the ceiling of the same rows
// inserted by raw SQLite (C API) in one transaction with one prepared statement, measured in the
// same run on identical schemas and settings (WAL, synchronous NORMAL, temp_store MEMORY). For
// reference it also prints the service's connection alone (SqlConnection on oskel_sqlite,
// without the worker, batching and hand-overs).
//
//   bench_database [rows]        (default 20000; each figure is the best of three runs)

#include "core/logging.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/storage/message_queries.h"
#include "services/storage/sql_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "process_setup.h"
#include "raw_sqlite.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

void waitUntil(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Opens the database of the service (not timed).
void open(DatabaseService &db)
{
    bool opened = false;
    const auto opening = [&]() -> QCoro::Task<> { // named: the frame refers to its captures
        co_await db.open();
        opened = true;
    };
    opening();
    waitUntil([&] { return opened; });
}

std::vector<ChatMessage> makeMessages(int count)
{
    std::vector<ChatMessage> out;
    out.reserve(std::size_t(count));
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000);
    for (int i = 0; i < count; ++i) {
        const QString peer = QStringLiteral("peer-%1").arg(i % 7);
        const bool mine = i % 2 == 0;
        out.push_back(ChatMessage{
            .id = ChatMessage::newId(),
            .from = mine ? QStringLiteral("me") : peer,
            .to = mine ? peer : QStringLiteral("me"),
            .content = QStringLiteral("这是第 %1 条消息, with some ordinary text after it").arg(i),
            .timestamp = start.addMSecs(i * 250),
            .status = MessageStatus::delivered,
        });
    }
    return out;
}

// Seconds spent writing every message through the service, all queued at once.
double throughService(const std::vector<ChatMessage> &messages)
{
    QTemporaryDir dir;
    DatabaseService db(dir.path());
    open(db);

    std::size_t done = 0;
    std::size_t failed = 0;
    const auto write = [&](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            ++failed;
        }
        ++done;
    };
    QElapsedTimer timer;
    timer.start();
    for (const ChatMessage &m : messages)
        write(db.insertMessage(m));
    waitUntil([&] { return done == messages.size(); });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (failed)
        throw std::runtime_error("some inserts failed");
    const DatabaseWorker::Stats stats = db.worker().stats();
    std::printf("  service run: %llu batches, %llu transactions\n",
                static_cast<unsigned long long>(stats.batches),
                static_cast<unsigned long long>(stats.transactions));
    return seconds;
}

// Seconds spent by the service's connection alone on the same rows in one transaction, one prepared query,
// on the calling thread: what the service's own connection costs without the hand-overs.
double connectionAlone(const std::vector<ChatMessage> &messages)
{
    QTemporaryDir dir;
    {
        DatabaseService schema(dir.path());
        open(schema);
    }
    std::vector<QVariantList> rows;
    for (const ChatMessage &m : messages)
        rows.push_back(m.toMap().values());
    SqlConnection c(dir.filePath(QStringLiteral("oskel.db")));
    c.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    c.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
    QElapsedTimer timer;
    timer.start();
    c.exec(QStringLiteral("BEGIN"));
    for (const QVariantList &row : rows)
        c.exec(MessageQueries::insert(), row);
    c.exec(QStringLiteral("COMMIT"));
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    oskel::prepareProcess(); // as the desktop client and oskel-cli do
    QCoreApplication app(argc, argv);
    oskel::logging::setStderrEnabled(false);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20000;
    const std::vector<ChatMessage> messages = makeMessages(count);

    double service = 1e9;
    double raw = 1e9;
    double driver = 1e9;
    try {
        for (int run = 0; run < 3; ++run) {
            service = std::min(service, throughService(messages));
            raw = std::min(raw, rawSqlite(messages));
            driver = std::min(driver, connectionAlone(messages));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_database: %s\n", e.what());
        return 1;
    }
    const double serviceRate = count / service;
    const double rawRate = count / raw;
    std::printf("rows: %d (best of 3)\n", count);
    std::printf("DatabaseService insertMessage: %.0f rows/s\n", serviceRate);
    std::printf("raw SQLite, one transaction:   %.0f rows/s\n", rawRate);
    std::printf("connection, one transaction:   %.0f rows/s\n", count / driver);
    std::printf("ratio service/raw:             %.2f (goal >= 0.50)\n", serviceRate / rawRate);
    return 0;
}
