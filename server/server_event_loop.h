#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QAbstractEventDispatcher;

// Which event dispatcher oskel-server's threads run on (--event-dispatcher): "epoll"
// (EpollEventDispatcher, the default on Linux) or "qt" (Qt's own poll loop, to go back to).
enum class ServerEventLoop { Epoll, Qt };

namespace ServerEventLoops {

constexpr ServerEventLoop kDefault =
#ifdef Q_OS_LINUX
    ServerEventLoop::Epoll;
#else
    ServerEventLoop::Qt;
#endif

std::optional<ServerEventLoop> parse(const QString &name);
QString nameOf(ServerEventLoop loop);

// The choice made by oskel-server's arguments (and the --config file they name), read before the
// application exists; kDefault when they make none or cannot be read (the real reading of the
// options reports that afterwards).
ServerEventLoop fromArguments(const QStringList &arguments);

} // namespace ServerEventLoops

// A new dispatcher for a server thread (QCoreApplication::setEventDispatcher before the
// application is made, QThread::setEventDispatcher before the thread starts); nullptr for "qt",
// where the thread makes Qt's own.
QAbstractEventDispatcher *makeServerEventDispatcher(ServerEventLoop loop);
