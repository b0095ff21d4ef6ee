#pragma once

#include "services/chat/chat_context.h"
#include "services/lifetime.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

// The stored side of a session's start. The contacts and groups go into the book first (they
// are all the home screen shows), then the newest page of every conversation into the store.
// Relay events that arrive meanwhile are held and run in order of arrival once everything is
// in: a message the server delivers again must meet its stored copy to be known as one, and an
// ack or a read receipt must find the messages it changes.
class LocalDataLoad
{
public:
    explicit LocalDataLoad(ChatContext &context);
    ~LocalDataLoad();
    LocalDataLoad(const LocalDataLoad &) = delete;
    LocalDataLoad &operator=(const LocalDataLoad &) = delete;

    // Starts the load of the bound session; a load still running for an earlier one stops
    // (and what it held is dropped). listed runs once the contacts and groups are in the book,
    // loaded once the pages are in (or the load failed, which is logged), before the held
    // events run.
    QCoro::Task<> start(std::function<void()> listed, std::function<void()> loaded);
    // The session ended: a running load stops and what it held is dropped.
    void stop();
    bool running() const { return m_running; }
    // Keeps the event to be run once the running load is done.
    void hold(std::function<void()> event) { m_held.push_back(std::move(event)); }

private:
    void releaseHeld();

    ChatContext &m_ctx;
    bool m_running = false;
    // Counts starts and stops: a load that finds another value has lost its session.
    quint64 m_session = 0;
    std::vector<std::function<void()>> m_held;
    Lifetime m_lifetime;
};
