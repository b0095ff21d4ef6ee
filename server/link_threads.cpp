/*
 * Starts a fixed set of event-loop threads, hands them out in rotation and stops them all on
 * destruction.
 */
#include "link_threads.h"

#include <QAbstractEventDispatcher>

#include <algorithm>

LinkThreads::LinkThreads(int count, ServerEventLoop loop)
{
    for (int i = 0; i < count; ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("relay-link-%1").arg(i));
        // This comes before start() because Qt takes a dispatcher only for a thread not yet
        // running.
        if (QAbstractEventDispatcher *dispatcher = makeServerEventDispatcher(loop))
            thread->setEventDispatcher(dispatcher);
        thread->start();
        m_threads.push_back(std::move(thread));
    }
}

LinkThreads::~LinkThreads()
{
    // All are told to quit before any is waited for, so they wind down side by side.
    for (const auto &thread : m_threads)
        thread->quit();
    for (const auto &thread : m_threads)
        thread->wait();
}

QThread *LinkThreads::next()
{
    if (m_threads.empty())
        return nullptr;
    QThread *thread = m_threads[m_next].get();
    m_next = (m_next + 1) % m_threads.size();
    return thread;
}

int LinkThreads::defaultCount()
{
    return std::clamp(QThread::idealThreadCount() - 1, 0, 4);
}
