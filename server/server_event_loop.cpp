/*
 * Maps the dispatcher's name to a choice and back, reads that choice from the arguments early, and
 * makes the dispatcher; a null result leaves the thread to Qt's own.
 */
#include "server_event_loop.h"

#include "server_options.h"

#ifdef Q_OS_LINUX
#include "epoll_event_dispatcher.h"
#endif

#include <QCommandLineParser>

namespace ServerEventLoops {

std::optional<ServerEventLoop> parse(const QString &name)
{
    if (name == QLatin1String("epoll"))
        return ServerEventLoop::Epoll;
    if (name == QLatin1String("qt"))
        return ServerEventLoop::Qt;
    return std::nullopt;
}

QString nameOf(ServerEventLoop loop)
{
    return loop == ServerEventLoop::Epoll ? QStringLiteral("epoll") : QStringLiteral("qt");
}

ServerEventLoop fromArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    ServerOptions::add(parser, QString());
    ServerConfig config;
    QString error;
    // parse() returns false where process() would end the program. An error in any setting, not
    // just this one, gives kDefault.
    if (!parser.parse(arguments) || !ServerOptions::apply(parser, &config, &error))
        return kDefault;
    return config.eventLoop;
}

} // namespace ServerEventLoops

QAbstractEventDispatcher *makeServerEventDispatcher(ServerEventLoop loop)
{
#ifdef Q_OS_LINUX
    if (loop == ServerEventLoop::Epoll)
        return new EpollEventDispatcher;
#else
    Q_UNUSED(loop);
#endif
    return nullptr;
}
