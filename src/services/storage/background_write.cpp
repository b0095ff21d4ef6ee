/*
 * Awaits a write and turns its exceptions into a log line, except for DatabaseCancelled, which is
 * dropped.
 */
#include "services/storage/background_write.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "services/storage/database_worker.h"

// Both arguments are taken by value so that they live in the coroutine's frame, even after the
// caller has moved on.
QCoro::Task<> storeInBackground(QCoro::Task<> write, QString failurePrefix)
{
    try {
        co_await std::move(write);
    } catch (const DatabaseCancelled &) {
    } catch (const std::exception &e) {
        logLine(failurePrefix + errorText(e));
    }
}
