#pragma once
// The server tests run a second time on the server's epoll dispatcher (their second CTest entry
// sets OSKEL_TEST_EVENT_DISPATCHER=epoll); QTest calls a test class's initMain() before the
// application exists, which is where a dispatcher has to be set.
#include "server_event_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

inline void installTestEventDispatcher()
{
    const std::optional<ServerEventLoop> loop =
        ServerEventLoops::parse(qEnvironmentVariable("OSKEL_TEST_EVENT_DISPATCHER"));
    if (!loop)
        return;
    if (QAbstractEventDispatcher *dispatcher = makeServerEventDispatcher(*loop))
        QCoreApplication::setEventDispatcher(dispatcher);
}
