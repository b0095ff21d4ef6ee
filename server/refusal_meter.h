#pragma once

#include <QString>

// What one link's refused frames amount to: whether it has sent too many invalid ones within a
// window (and is to be closed), and which log lines they get (a few per interval, then one line
// that counts the rest), so that an abusive link neither floods the log nor stays forever.
class RefusalMeter
{
public:
    struct Limits
    {
        int maxInvalid = 1000;
        qint64 invalidWindowMs = 60'000;
        int logLines = 5;
        qint64 logIntervalMs = 60'000;
    };

    explicit RefusalMeter(const Limits &limits) : m_limits(limits) {}
    ~RefusalMeter() { flushLog(); }

    // Counts an invalid frame at `now` (ms); true once the window holds more than allowed.
    bool countInvalid(qint64 now);
    // Logs a line about a refused frame, unless this interval's share of lines is spent.
    void log(qint64 now, const QString &line);
    // The line counting what was left out, if anything was.
    void flushLog();

private:
    Limits m_limits;
    qint64 m_invalidSince = 0;
    int m_invalid = 0;
    qint64 m_logSince = 0;
    int m_logged = 0;
    qint64 m_leftOut = 0;
};
