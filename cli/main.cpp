// oskel-cli [--profile DIR] [--server HOST[:PORT]] [--json] [--verbose] COMMAND [ARGS...]
#include "cli_app.h"
#include "process_setup.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QCoro::Task<> runThenQuit(CliApp &cli)
{
    const int code = co_await cli.run();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    oskel::prepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("oskel-cli"));
    CliApp cli(QCoreApplication::arguments().mid(1));
    QTimer::singleShot(0, &app, [&cli] { runThenQuit(cli); });
    const int code = QCoreApplication::exec();
    // Everything the command did is stored by now (the run ends by waiting for the database's
    // queue) and every line printed is flushed. What the services started on their own in the
    // background (a profile refresh, a key exchange, the handler of a frame that came last) may
    // still be waiting on the network; the process ends here instead of tearing those waits
    // down one by one, as a desktop client ends when it quits.
    std::fflush(nullptr);
    std::_Exit(code);
}
