#include "services/storage/database_worker.h"

#include "core/logging.h"

#include "services/storage/sql_connection.h"
#include "services/storage/sql_file.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {

// Upper bound of jobs in one batch, so that a long queue still commits and answers in steps.
constexpr std::size_t maxBatch = 2000;

struct Registry
{
    std::mutex mutex;
    QHash<QString, std::weak_ptr<DatabaseWorker>> workers;
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Ends the optimistic run of a batch at its first failing job.
struct Abandoned
{
};

// Reads the whole main file once: the damage a statement met may lie in another attached file
// (the search index), which setting this one aside would not mend. The reason, when damaged.
std::optional<QString> checkMainFile(SqlConnection &c)
{
    try {
        const QString check = c.scalar(QStringLiteral("PRAGMA main.quick_check(1)")).toString();
        if (check == QLatin1String("ok"))
            return std::nullopt;
        return check;
    } catch (const DatabaseError &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

std::shared_ptr<DatabaseWorker> DatabaseWorker::forFile(const QString &path, Opener opener)
{
    const QString key
        = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    if (auto running = r.workers.value(key).lock())
        return running;
    auto worker = std::make_shared<DatabaseWorker>(PrivateTag{}, key, std::move(opener));
    r.workers.insert(key, worker);
    return worker;
}

DatabaseWorker::DatabaseWorker(PrivateTag, const QString &path, Opener opener)
    : m_path(path)
    , m_opener(std::move(opener))
{
    m_thread = std::thread([this] {
        QThread::currentThread()->setObjectName(QStringLiteral("database"));
        threadMain();
    });
}

DatabaseWorker::~DatabaseWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    m_thread.join();

    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.workers.constFind(m_path);
    if (it != r.workers.cend() && it->expired())
        r.workers.erase(it);
}

DatabaseWorker::Stats DatabaseWorker::stats() const
{
    return Stats{m_jobs.load(), m_batches.load(), m_transactions.load(), m_replays.load()};
}

void DatabaseWorker::enqueue(JobPtr job)
{
    const std::lock_guard lock(m_mutex);
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(job));
    if (wasEmpty)
        m_wake.notify_one();
}

void DatabaseWorker::enqueue(std::vector<JobPtr> jobs)
{
    const std::lock_guard lock(m_mutex);
    const bool wasEmpty = m_queue.empty();
    m_queue.insert(m_queue.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    if (wasEmpty)
        m_wake.notify_one();
}

void DatabaseWorker::threadMain()
{
    for (;;) {
        std::vector<JobPtr> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty())
                break;
        }
        takeWaiting(batch);
        runBatch(batch);
        if (const std::optional<QString> damage = damageFound(batch)) {
            try {
                setAside(*damage);
                runBatch(batch); // on the new file
            } catch (...) {
                for (const JobPtr &job : batch)
                    job->fail(std::current_exception());
            }
        }
        deliver(std::move(batch));
        runIdleWork();
    }
    m_connection.reset();
}

void DatabaseWorker::runIdleWork()
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_queue.empty() || !m_connection)
            return;
    }
    try {
        m_connection->runIdleWork();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Deferred work failed: ") + QString::fromUtf8(e.what()));
    }
}

bool DatabaseWorker::takeWaiting(std::vector<JobPtr> &batch)
{
    const std::lock_guard lock(m_mutex);
    const std::size_t n = std::min(m_queue.size(), maxBatch - std::min(maxBatch, batch.size()));
    batch.insert(batch.end(), std::make_move_iterator(m_queue.begin()),
        std::make_move_iterator(m_queue.begin() + std::ptrdiff_t(n)));
    m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
    return n > 0;
}

void DatabaseWorker::runBatch(std::vector<JobPtr> &batch)
{
    m_batches.fetch_add(1, std::memory_order_relaxed);
    if (!ensureOpen(batch))
        return;
    const auto writes = std::count_if(
        batch.begin(), batch.end(), [](const JobPtr &job) { return job->isWrite(); });
    if (writes >= 2) {
        // First the whole batch as one transaction; should a job fail, everything is rolled
        // back and the batch runs again with a savepoint around each job.
        if (runInTransaction(batch, false) || runInTransaction(batch, true)) {
            m_transactions.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_replays.fetch_add(1, std::memory_order_relaxed);
    }
    for (const JobPtr &job : batch)
        runAlone(*job);
}

void DatabaseWorker::runAlone(DatabaseJob &job)
{
    if (!job.isWrite()) {
        runJob(job);
        return;
    }
    // A write job in a transaction of its own: its statements stand or fall together.
    // It rolls back unless committed.
    std::optional<Sqlite::Transaction> transaction;
    try {
        transaction.emplace(*m_connection);
    } catch (...) {
        job.fail(std::current_exception());
        return;
    }
    runJob(job);
    if (job.failed())
        return;
    try {
        transaction->commit();
    } catch (...) {
        job.fail(std::current_exception());
    }
}

void DatabaseWorker::runJob(DatabaseJob &job)
{
    job.run(*m_connection);
    m_jobs.fetch_add(1, std::memory_order_relaxed);
}

bool DatabaseWorker::ensureOpen(const std::vector<JobPtr> &batch)
{
    if (m_connection)
        return true;
    try {
        m_connection = openOrReplace();
        return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        for (const JobPtr &job : batch)
            job->fail(error);
        return false;
    }
}

std::unique_ptr<SqlConnection> DatabaseWorker::openOrReplace()
{
    std::optional<QString> damage;
    try {
        return m_opener(m_path); // a connection made before the failure is closed by now
    } catch (const DatabaseError &) {
        if (!isDatabaseDamage(std::current_exception()))
            throw;
        SqlConnection plain(m_path);
        damage = checkMainFile(plain);
        if (!damage)
            throw;
    }
    setAside(*damage);
    return m_opener(m_path);
}

std::optional<QString> DatabaseWorker::damageFound(const std::vector<JobPtr> &batch)
{
    const bool suspected = std::any_of(batch.begin(), batch.end(),
        [](const JobPtr &job) { return job->failed() && isDatabaseDamage(job->error()); });
    if (!suspected || !m_connection)
        return std::nullopt;
    return checkMainFile(*m_connection);
}

struct DatabaseWorker::DamageListener
{
    ReplyQueue *queue;
    QPointer<QObject> context; // read on the listener's thread only
    std::function<void(const QString &aside)> notify;
};

void DatabaseWorker::onDamage(QObject *context, std::function<void(const QString &aside)> notify)
{
    auto listener = std::make_shared<DamageListener>(
        DamageListener{ReplyQueue::forThisThread(), context, std::move(notify)});
    const std::lock_guard lock(m_mutex);
    m_damageListeners.push_back(std::move(listener));
}

void DatabaseWorker::setAside(const QString &reason)
{
    m_connection.reset();
    const QString aside = setAsideDamaged(m_path, reason);
    const std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<DamageListener> &listener : m_damageListeners) {
        QMetaObject::invokeMethod(
            listener->queue,
            [listener, aside] {
                if (listener->context)
                    listener->notify(aside);
            },
            Qt::QueuedConnection);
    }
}

bool DatabaseWorker::runInTransaction(std::vector<JobPtr> &batch, bool isolated)
{
    SqlConnection &c = *m_connection;
    std::optional<Sqlite::Transaction> transaction; // rolled back unless committed
    try {
        transaction.emplace(c);
    } catch (...) {
        return false;
    }
    try {
        // Jobs queued while the first attempt runs join it (up to the batch's bound): every
        // commit writes again each page the batch touched (of the random-keyed id index, most
        // of it), and a burst of rows now commits about half as often. A replay runs the batch
        // as it stands.
        for (std::size_t i = 0; i < batch.size() || (!isolated && takeWaiting(batch)); ++i) {
            DatabaseJob *const job = batch[i].get();
            if (isolated)
                c.exec(QStringLiteral("SAVEPOINT job"));
            runJob(*job);
            if (job->failed()) {
                if (!isolated)
                    throw Abandoned();
                // When even the savepoint is gone SQLite has rolled the whole transaction
                // back: this throws and ends the attempt.
                c.exec(QStringLiteral("ROLLBACK TO job"));
            }
            if (isolated)
                c.exec(QStringLiteral("RELEASE job"));
        }
        transaction->commit();
        return true;
    } catch (...) {
        return false;
    }
}

void DatabaseWorker::deliver(std::vector<JobPtr> batch)
{
    for (const JobPtr &job : batch)
        job->finish();
    // Jobs that nobody waits for stop here.
    std::erase_if(batch, [](const JobPtr &job) { return !job->replyQueue(); });
    // Normally every job of a batch comes from the one GUI thread: one hand-over per batch.
    while (!batch.empty()) {
        ReplyQueue *queue = batch.front()->replyQueue();
        const auto split = std::stable_partition(batch.begin(), batch.end(),
            [&](const JobPtr &job) { return job->replyQueue() == queue; });
        std::vector<JobPtr> mine(
            std::make_move_iterator(batch.begin()), std::make_move_iterator(split));
        batch.erase(batch.begin(), split);
        QMetaObject::invokeMethod(
            queue, [queue, jobs = std::move(mine)]() mutable { queue->push(std::move(jobs)); },
            Qt::QueuedConnection);
    }
}

ReplyQueue *ReplyQueue::forThisThread()
{
    static thread_local std::unique_ptr<ReplyQueue> queue = std::make_unique<ReplyQueue>();
    return queue.get();
}

void ReplyQueue::push(std::vector<std::shared_ptr<DatabaseJob>> jobs)
{
    m_finished.insert(m_finished.end(), std::make_move_iterator(jobs.begin()),
        std::make_move_iterator(jobs.end()));
    // A resumed caller may spin a nested event loop that delivers the next batch; it resumes
    // from the front of the same queue, so the order holds.
    while (!m_finished.empty()) {
        const std::shared_ptr<DatabaseJob> job = std::move(m_finished.front());
        m_finished.pop_front();
        job->resume();
    }
}
