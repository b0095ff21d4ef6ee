#pragma once

#include "output.h"
#include "stop_signals.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>

class CliSession;
class EventPrinter;

// One run of oskel-cli: reads the command line, opens the profile, runs the command (or the
// shell) and gives the exit status: 0 success, 1 the operation failed, 2 usage error.
class CliApp : public QObject
{
    Q_OBJECT

public:
    explicit CliApp(QStringList arguments, QObject *parent = nullptr);
    ~CliApp() override;

    QCoro::Task<int> run();

private:
    QStringList m_arguments;
    Output m_out;
    StopSignals m_stop;
    std::unique_ptr<CliSession> m_session;
    std::unique_ptr<EventPrinter> m_events; // listen and shell

};
