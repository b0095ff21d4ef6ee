// The ceiling the storage benchmarks compare against: the same message rows inserted by raw
// SQLite (C API) in one transaction with one prepared statement, on the schema the service makes.
#include "raw_sqlite.h"

#include "services/storage/database_service.h"
#include "services/storage/message_queries.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <stdexcept>

static void check(int rc, sqlite3 *db, int expected = SQLITE_OK)
{
    if (rc != expected)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Seconds spent by raw SQLite on the same rows, in one transaction with one prepared statement.
double rawSqlite(const std::vector<ChatMessage> &messages)
{
    QTemporaryDir dir;
    { // the same schema, made by the service
        DatabaseService schema(dir.path());
        bool opened = false;
        const auto opening = [&]() -> QCoro::Task<> { // named: the frame refers to its captures
            co_await schema.open();
            opened = true;
        };
        opening();
        while (!opened)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The rows as the service would bind them, converted before the clock starts.
    std::vector<std::vector<QVariant>> rows;
    for (const ChatMessage &m : messages) {
        const QVariantList values = m.toMap().values();
        rows.emplace_back(values.begin(), values.end());
    }

    sqlite3 *db = nullptr;
    check(sqlite3_open(dir.filePath(QStringLiteral("oskel.db")).toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY", nullptr,
                       nullptr, nullptr),
          db);
    const QByteArray sql = MessageQueries::insert().toUtf8();
    sqlite3_stmt *insert = nullptr;
    check(sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &insert, nullptr), db);

    QElapsedTimer timer;
    timer.start();
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (const auto &row : rows) {
        for (int i = 0; i < int(row.size()); ++i) {
            const QVariant &v = row[std::size_t(i)];
            if (v.isNull()) {
                sqlite3_bind_null(insert, i + 1);
            } else if (v.typeId() == QMetaType::QString) {
                const QByteArray text = v.toString().toUtf8();
                sqlite3_bind_text(insert, i + 1, text.constData(), int(text.size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(insert, i + 1, v.toLongLong());
            }
        }
        check(sqlite3_step(insert), db, SQLITE_DONE);
        sqlite3_reset(insert);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return seconds;
}

