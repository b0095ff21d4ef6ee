// oskel-server [--listen HOST:PORT] [--data-dir DIR] [--<limit> N ...] (see --help)
#include "oskel_server.h"
#include "server_log.h"
#include "server_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

// The allocator keeps what it frees for reuse. By default a freed block of 128 KB or more (a
// socket's buffer, a batch of frames) is unmapped and the next one mapped afresh, and the heap's
// top is trimmed once 128 KB are free there, so pages are touched anew over and over: a page
// fault each, which on a virtual machine costs more than relaying the frame that caused it
// (a relayed message cost 10 us of server CPU with the defaults, 6 us with these). The price is
// memory held at its peak.
void keepFreedMemory()
{
#ifdef __GLIBC__
    constexpr int MiB = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, 32 * MiB); // glibc's largest; a fixed value stops its adjustment
    mallopt(M_TRIM_THRESHOLD, 64 * MiB);
    mallopt(M_TOP_PAD, 16 * MiB);
#endif
}

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// Every relay client is a file descriptor: allow as many as the hard limit permits.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    keepFreedMemory();
    // SQLite's memory statistics (unused here) lock the whole process around every allocation
    // and free it makes; they can only be turned off before its first use.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Qt's own poll loop: the GLib one walks a list on every socket notifier change, which costs
    // dearly with a thousand relay connections.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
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
        return 2;
    }
    raiseFileLimit();

    OskelServer server(config);
    QString error;
    if (!server.start(&error)) {
        serverLog(QStringLiteral("[Server] Cannot start: ") + error);
        return 1;
    }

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
    std::signal(SIGPIPE, SIG_IGN);

    return app.exec();
}
