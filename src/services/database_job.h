#pragma once

#include <QtGlobal>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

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
    ReplyQueue *replyQueue() const { return m_replies; }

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
    void setWaiter(std::coroutine_handle<> waiter) { m_waiter = waiter; }
    void resume()
    {
        // The queued hand-over already orders the outcome before this point; the flag makes
        // that visible to thread checkers too.
        [[maybe_unused]] const bool finished = m_finished.load(std::memory_order_acquire);
        Q_ASSERT(finished);
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

protected:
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
    std::coroutine_handle<> m_waiter;
    std::atomic<bool> m_finished{false};
};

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

// Suspends the submitting coroutine until the worker hands the finished job back.
struct DatabaseJobAwaiter
{
    DatabaseJob *job;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { job->setWaiter(waiter); }
    void await_resume() const noexcept { }
};
