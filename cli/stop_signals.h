#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal: listen and shell end cleanly when asked to stop.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool stopRequested() const { return m_requested; }

signals:
    void stop();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};
