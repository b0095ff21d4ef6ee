#pragma once

#include "services/storage/database_error.h"
#include "services/storage/database_job.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A wait for a database job that ended because its service went away first (the job itself
// still runs).
class DatabaseCancelled : public DatabaseError
{
public:
    DatabaseCancelled()
        : DatabaseError(QStringLiteral("the database service closed before the answer came"))
    {
    }
};

// The finished jobs of one submitting thread, resumed there in order (one per thread).
class ReplyQueue : public QObject
{
public:
    static ReplyQueue *forThisThread();
    // Submitting thread: resumes the jobs' waiting coroutines, oldest first.
    void push(std::vector<std::shared_ptr<DatabaseJob>> jobs);

private:
    std::deque<std::shared_ptr<DatabaseJob>> m_finished;
};

// Owns the one SQLite connection of one database file and the thread it lives on. Every
// DatabaseService (or other store) that uses the same file shares one worker; it lives while
// anyone holds it or a submitted job is unfinished, and closes the connection when it goes.
//
// Jobs run in submission order. The worker takes every job waiting in its queue as one batch;
// when a batch holds two or more writes it runs inside one transaction, which takes in the jobs
// queued while it runs (up to a bound) before it commits. Should a job fail, the
// transaction is rolled back and the batch runs again with each job inside its own savepoint,
// so that the failing job fails alone while the others commit; should even that transaction be
// lost (or its commit fail) the batch runs job by job. Results are handed back by queued
// invocation to the thread that submitted the job (the GUI thread), in submission order; a job
// that nobody waits for (inside a group, see submitEach) ends on the worker thread. A write
// job's statements always stand or fall together.
//
// The connection is opened by the opener before the first batch; when opening fails every job
// of that batch fails with its error and the next batch tries again.
//
// A damaged file (isDatabaseDamage: SQLite found pages that do not hold together), found by the
// opening or by a job of a batch and confirmed by a check of the whole main file, is closed, set
// aside (setAsideDamaged) and opened again as a new, empty file; the batch then runs once more
// on it, and the listeners (onDamage) hear of it.
class DatabaseWorker : public std::enable_shared_from_this<DatabaseWorker>
{
public:
    using Access = DatabaseJob::Access;
    // Worker thread: opens the file and brings its schema up to date; throws on failure.
    using Opener = std::function<std::unique_ptr<SqlConnection>(const QString &path)>;

    // The worker of the file at path (made absolute): the running one when the file is in use,
    // else a new one that will open it with opener.
    static std::shared_ptr<DatabaseWorker> forFile(const QString &path, Opener opener);
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker &) = delete;
    DatabaseWorker &operator=(const DatabaseWorker &) = delete;

    QString path() const { return m_path; }

    // Queues work and returns a task that completes, on the calling thread, with its result or
    // throws its exception. The work must not begin or end transactions itself. Reads in a
    // batch with writes see the earlier writes of the batch. With waits, the task throws
    // DatabaseCancelled as soon as they are cancelled (the work itself still runs), and at once
    // when they already are (the work is not queued then).
    template<typename T>
    QCoro::Task<T> submit(Access access, std::function<T(SqlConnection &)> work,
                          DatabaseWaits *waits = nullptr)
    {
        if (waits && waits->closed())
            throw DatabaseCancelled();
        auto job = std::make_shared<TypedDatabaseJob<T>>(
            access, ReplyQueue::forThisThread(), std::move(work));
        const auto keepAlive = shared_from_this();
        enqueue(job);
        co_await DatabaseJobAwaiter{job.get(), waits};
        if (job->cancelled())
            throw DatabaseCancelled();
        co_return job->take();
    }

    // Queues one job per item, in order, each running work(connection, item) and standing or
    // failing alone, and returns a task that completes once all of them have run, with each
    // one's exception (null when it succeeded) in the same order. One allocation and one wait
    // for all, and only the last job is handed back: the jobs cost no coroutine or reply each.
    // Waits as for submit().
    template<typename Item>
    QCoro::Task<std::vector<std::exception_ptr>> submitEach(Access access, std::vector<Item> items,
        typename DatabaseJobGroup<Item>::Work work, DatabaseWaits *waits = nullptr)
    {
        if (waits && waits->closed())
            throw DatabaseCancelled();
        std::vector<std::exception_ptr> errors(items.size());
        if (items.empty())
            co_return errors;
        const auto keepAlive = shared_from_this();
        const auto group = enqueueGroup(access, std::move(items), work);
        co_await DatabaseJobAwaiter{&group->last(), waits};
        if (group->last().cancelled())
            throw DatabaseCancelled();
        for (std::size_t i = 0; i < group->size(); ++i)
            errors[i] = group->job(i).error();
        co_return errors;
    }
    // The same for works of any kind: each work is a job of its own.
    QCoro::Task<std::vector<std::exception_ptr>> submitEach(Access access,
        std::vector<std::function<void(SqlConnection &)>> works, DatabaseWaits *waits = nullptr)
    {
        return submitEach<std::function<void(SqlConnection &)>>(access, std::move(works),
            [](SqlConnection &c, const std::function<void(SqlConnection &)> &work) { work(c); },
            waits);
    }

    // Submitting thread: notify(aside) runs on this thread, while context lives, whenever the
    // file is found damaged and set aside under the name aside.
    void onDamage(QObject *context, std::function<void(const QString &aside)> notify);

    struct Stats
    {
        quint64 jobs = 0; // jobs run (a replayed job counts again)
        quint64 batches = 0;
        quint64 transactions = 0; // batches committed as one transaction
        quint64 replays = 0;      // batches run job by job after their transaction was lost
    };
    Stats stats() const;

private:
    struct PrivateTag
    {
    };

public:
    DatabaseWorker(PrivateTag, const QString &path, Opener opener);

private:
    using JobPtr = std::shared_ptr<DatabaseJob>;

    void enqueue(JobPtr job);
    void enqueue(std::vector<JobPtr> jobs);
    // Makes the group's jobs and queues them; out of the coroutine, which keeps it alive.
    template<typename Item>
    std::shared_ptr<DatabaseJobGroup<Item>> enqueueGroup(
        Access access, std::vector<Item> items, typename DatabaseJobGroup<Item>::Work work)
    {
        auto group = std::make_shared<DatabaseJobGroup<Item>>(
            access, std::move(items), work, ReplyQueue::forThisThread());
        std::vector<JobPtr> jobs;
        jobs.reserve(group->size());
        for (std::size_t i = 0; i < group->size(); ++i)
            jobs.emplace_back(group, &group->job(i)); // shares the group's ownership
        enqueue(std::move(jobs));
        return group;
    }
    void threadMain();
    // Moves waiting jobs to the end of batch, up to the batch's bound; false when none moved.
    bool takeWaiting(std::vector<JobPtr> &batch);
    void runBatch(std::vector<JobPtr> &batch);
    // The connection's deferred work, when no job waits.
    void runIdleWork();
    bool ensureOpen(const std::vector<JobPtr> &batch);
    // The opener's connection; a damaged file is set aside first and a new one opened.
    std::unique_ptr<SqlConnection> openOrReplace();
    // A job of the batch failed on a damaged page and the main file proves damaged: the reason.
    std::optional<QString> damageFound(const std::vector<JobPtr> &batch);
    // Closes and sets the damaged file aside, and tells the listeners. Throws DatabaseError.
    void setAside(const QString &reason);
    bool runInTransaction(std::vector<JobPtr> &batch, bool isolated);
    void runAlone(DatabaseJob &job);
    void runJob(DatabaseJob &job);
    static void deliver(std::vector<JobPtr> batch);

    const QString m_path;
    const Opener m_opener;
    std::unique_ptr<SqlConnection> m_connection; // worker thread only
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<JobPtr> m_queue; // guarded by m_mutex
    bool m_stopping = false;    // guarded by m_mutex

    struct DamageListener;
    std::vector<std::shared_ptr<DamageListener>> m_damageListeners; // guarded by m_mutex

    std::atomic<quint64> m_jobs{0};
    std::atomic<quint64> m_batches{0};
    std::atomic<quint64> m_transactions{0};
    std::atomic<quint64> m_replays{0};
};
