// oskel-cli [--profile DIR] [--server HOST[:PORT]] [--json] [--verbose] COMMAND [ARGS...]
#include "cli_app.h"

#include <QCoreApplication>
#include <QTimer>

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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("oskel-cli"));
    int code = 0;
    {
        CliApp cli(QCoreApplication::arguments().mid(1));
        QTimer::singleShot(0, &app, [&cli] { runThenQuit(cli); });
        code = QCoreApplication::exec();
    }
    return code;
}
