#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

// Awaits the next emission of a signal (any arguments are ignored), the destruction of its
// source, or the end of a time-out, whichever comes first. The waiting coroutine is resumed
// once, from the event loop, never inside the emitter's own code. (QCoro's qCoro(signal) is not
// used for this: in the version at hand a signal emitted twice before the first queued call is
// delivered resumes a finished wait.)
template<typename T, typename Signal>
class NextEmission
{
public:
    NextEmission(T *source, Signal signal, std::chrono::milliseconds timeout)
        : m_source(source)
        , m_signal(signal)
        , m_timeout(timeout)
        , m_state(std::make_shared<State>())
    {
    }

    bool await_ready() const { return m_source.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // Copies of the awaiter share one state; the queued resumption holds it only weakly, so
        // a wait whose coroutine is gone resumes nothing.
        m_state->waiting = waiting;
        m_state->context = std::make_unique<QObject>();
        QObject *context = m_state->context.get();
        const std::weak_ptr<State> weak = m_state;
        const auto fire = [weak] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || state->fired)
                return;
            state->fired = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (const std::shared_ptr<State> current = weak.lock())
                        current->waiting.resume();
                },
                Qt::QueuedConnection);
        };
        QObject::connect(m_source.data(), m_signal, context, [fire](auto &&...) { fire(); });
        QObject::connect(m_source.data(), &QObject::destroyed, context, fire);
        auto *timer = new QTimer(context);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, context, fire);
        timer->start(m_timeout);
    }

    void await_resume() const {}

private:
    struct State
    {
        std::unique_ptr<QObject> context; // owns the connections and the timer
        std::coroutine_handle<> waiting;
        bool fired = false;
    };

    QPointer<T> m_source;
    Signal m_signal;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<State> m_state;
};

// Waits until condition() holds, checking it again whenever source emits signal, for at most
// timeout. True when the condition holds; false on time-out or when the source is gone.
//
// The condition is taken by reference and must outlive the wait: keep it in a named variable of
// the waiting coroutine. (g++ 12 mishandles a lambda with non-trivial captures converted to a
// by-value argument inside a co_await expression: its captures are released twice.)
template<typename T, typename Signal>
QCoro::Task<bool> waitUntil(T *source, Signal signal, const std::function<bool()> &condition,
                            std::chrono::milliseconds timeout)
{
    QPointer<T> guard(source);
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !guard)
            co_return false;
        co_await NextEmission<T, Signal>(source, signal, std::chrono::milliseconds(left));
    }
    co_return true;
}
