#pragma once

#include "server_event_loop.h"

#include <QThread>

#include <memory>
#include <vector>

// The threads the relay links' sockets run on, handed out in turn. With none, the links stay on
// the hub's thread.
class LinkThreads
{
public:
    // Each thread runs on the server's event dispatcher of that kind.
    LinkThreads(int count, ServerEventLoop loop);
    // Waits for the threads to end; what was left to them to delete goes as they end.
    ~LinkThreads();
    LinkThreads(const LinkThreads &) = delete;
    LinkThreads &operator=(const LinkThreads &) = delete;

    QThread *next(); // nullptr when there are none

    // min(4, cores - 1): the hub's thread keeps one core, and past four link threads the hub is
    // the bottleneck.
    static int defaultCount();

private:
    std::vector<std::unique_ptr<QThread>> m_threads;
    size_t m_next = 0;
};
