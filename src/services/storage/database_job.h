#pragma once

#include <QtGlobal>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DatabaseWaits;
class ReplyQueue;
class SqlConnection;

// One unit of work for a DatabaseWorker: it runs on the worker thread against the connection,
// keeps its result or its exception, and resumes the coroutine that waits for it on the thread
// that submitted it.
class DatabaseJob
{
public:
    enum class Access { Read, Write };

    DatabaseJob(Access access, ReplyQueue *replies)
        : m_access(access)
        , m_replies(replies)
    {
    }
    virtual ~DatabaseJob() = default;

    bool isWrite() const { return m_access == Access::Write; }
    bool failed() const { return bool(m_error); }
    // Where the finished job goes back to; null when nobody waits for it (the worker drops it).
    ReplyQueue *replyQueue() const { return m_replies; }
    // The work's exception; null when it succeeded. Read once the job is handed back.
    std::exception_ptr error() const { return m_error; }

    // Worker thread. Runs the work (again, when a batch is replayed), replacing any outcome.
    void run(SqlConnection &connection)
    {
        m_error = nullptr;
        try {
            perform(connection);
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    // Worker thread: the job fails without running (the database could not be opened).
    void fail(std::exception_ptr error) { m_error = std::move(error); }

    // Worker thread, after the last run: the outcome is final and may be handed over.
    void finish() { m_finished.store(true, std::memory_order_release); }

    // Submitting thread.
    inline void setWaiter(std::coroutine_handle<> waiter, DatabaseWaits *waits);
    inline void resume();
    // Submitting thread: ends the wait now, before the outcome is in; the job still runs.
    inline void cancel();
    bool cancelled() const { return m_cancelled; }

protected:
    // For jobs made in arrays (DatabaseJobGroup): what the constructor would have set.
    void assign(Access access, ReplyQueue *replies)
    {
        m_access = access;
        m_replies = replies;
    }
    virtual void perform(SqlConnection &connection) = 0;
    void rethrowError() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    Access m_access;
    ReplyQueue *m_replies;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter; // submitting thread only, as are the two below
    DatabaseWaits *m_waits = nullptr;
    bool m_cancelled = false;
    std::atomic<bool> m_finished{false};
};

// The jobs one user of a worker (a DatabaseService) is waiting for. When that user goes away,
// cancelAll() resumes every waiting coroutine at once (its task throws DatabaseCancelled), so
// that no coroutine is left suspended; the jobs themselves still run, so queued writes are kept.
// Submitting thread only.
class DatabaseWaits
{
public:
    DatabaseWaits() = default;
    DatabaseWaits(const DatabaseWaits &) = delete;
    DatabaseWaits &operator=(const DatabaseWaits &) = delete;
    ~DatabaseWaits() { cancelAll(); }

    void cancelAll()
    {
        // A resumed coroutine may submit again (and is refused) or finish other waits.
        m_closed = true;
        while (!m_jobs.empty()) {
            DatabaseJob *job = m_jobs.back();
            m_jobs.pop_back();
            job->cancel();
        }
    }
    bool closed() const { return m_closed; }

private:
    friend class DatabaseJob;
    std::vector<DatabaseJob *> m_jobs;
    bool m_closed = false;
};

void DatabaseJob::setWaiter(std::coroutine_handle<> waiter, DatabaseWaits *waits)
{
    m_waiter = waiter;
    m_waits = waits;
    if (waits)
        waits->m_jobs.push_back(this);
}

void DatabaseJob::resume()
{
    // The queued hand-over already orders the outcome before this point; the flag makes that
    // visible to thread checkers too.
    [[maybe_unused]] const bool finished = m_finished.load(std::memory_order_acquire);
    Q_ASSERT(finished);
    if (DatabaseWaits *waits = std::exchange(m_waits, nullptr))
        std::erase(waits->m_jobs, this);
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

void DatabaseJob::cancel()
{
    m_waits = nullptr; // the caller has taken the job off its list
    m_cancelled = true;
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

template<typename T>
class TypedDatabaseJob final : public DatabaseJob
{
public:
    using Work = std::function<T(SqlConnection &)>;

    TypedDatabaseJob(Access access, ReplyQueue *replies, Work work)
        : DatabaseJob(access, replies)
        , m_work(std::move(work))
    {
    }

    // The result, or the work's exception thrown again.
    T take()
    {
        rethrowError();
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_result);
    }

private:
    void perform(SqlConnection &connection) override
    {
        if constexpr (std::is_void_v<T>) {
            m_work(connection);
        } else {
            m_result.reset();
            m_result.emplace(m_work(connection));
        }
    }

    struct Nothing
    {
    };
    Work m_work;
    std::optional<std::conditional_t<std::is_void_v<T>, Nothing, T>> m_result;
};

// One job per item, made in one allocation, for many small writes of the same kind: each job
// runs work(connection, item) and stands or fails alone. Only the last job is handed back to
// the submitting thread; the others finish without a reply, and their outcomes are read once the
// last one is back (the worker finishes jobs in order).
template<typename Item>
class DatabaseJobGroup
{
public:
    using Work = void (*)(SqlConnection &, const Item &);

    class Job final : public DatabaseJob
    {
    public:
        Job()
            : DatabaseJob(Access::Write, nullptr)
        {
        }

    private:
        friend class DatabaseJobGroup;
        void perform(SqlConnection &connection) override { m_work(connection, *m_item); }
        const Item *m_item = nullptr;
        Work m_work = nullptr;
    };

    // items must not be empty.
    DatabaseJobGroup(DatabaseJob::Access access, std::vector<Item> items, Work work,
        ReplyQueue *replies)
        : m_items(std::move(items))
        , m_jobs(std::make_unique<Job[]>(m_items.size()))
    {
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            Job &job = m_jobs[i];
            job.assign(access, i + 1 == m_items.size() ? replies : nullptr);
            job.m_item = &m_items[i];
            job.m_work = work;
        }
    }

    std::size_t size() const { return m_items.size(); }
    Job &job(std::size_t i) { return m_jobs[i]; }
    Job &last() { return m_jobs[m_items.size() - 1]; }

private:
    std::vector<Item> m_items;
    std::unique_ptr<Job[]> m_jobs;
};

// Suspends the submitting coroutine until the worker hands the finished job back, or until the
// waits it is listed in are cancelled.
struct DatabaseJobAwaiter
{
    DatabaseJob *job;
    DatabaseWaits *waits = nullptr;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const { job->setWaiter(waiter, waits); }
    void await_resume() const noexcept { }
};
