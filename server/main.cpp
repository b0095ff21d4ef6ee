// oskel-server [--listen HOST:PORT] [--data-dir DIR] [--<limit> N ...] (see --help)
#include "oskel_server.h"
#include "process_setup.h"
#include "server_event_loop.h"
#include "server_log.h"
#include "server_options.h"

#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Two ends of a socket pair: the signal handler writes to [1] and the event loop reads from [0].
// Global because a handler receives no context of its own.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // A signal handler may call only async-signal-safe functions. write() is one, Qt's are not, so
    // the actual stopping happens in the notifier's slot.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    oskel::prepareServerProcess();
    // Gathered by hand because the dispatcher must be installed before the QCoreApplication
    // exists, and the parser runs only after that.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (QAbstractEventDispatcher *dispatcher = makeServerEventDispatcher(ServerEventLoops::fromArguments(arguments)))
        QCoreApplication::setEventDispatcher(dispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("oskel-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Oskel messaging server"));
    parser.addHelpOption();
    ServerOptions::add(parser, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    parser.process(app);

    ServerConfig config;
    QString invalid;
    if (!ServerOptions::apply(parser, &config, &invalid)) {
        serverLog(QStringLiteral("[Server] ") + invalid);
        // Exit code 2 means unusable settings, 1 a failure while starting.
        return 2;
    }
    oskel::raiseFileLimit();

    OskelServer server(config);
    QString error;
    if (!server.start(&error)) {
        serverLog(QStringLiteral("[Server] Cannot start: ") + error);
        return 1;
    }

    // Created before the handlers are installed, so that a signal never finds the descriptors
    // still at -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        serverLog(QStringLiteral("[Server] Stopping on signal"));
        server.stop();
        app.quit();
    });
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // whole process.
    std::signal(SIGPIPE, SIG_IGN);

    return app.exec();
}
