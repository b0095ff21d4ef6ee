/*
 * Counts a link's invalid frames and rations its log lines, each over a window that starts with
 * its first entry and restarts only when a later call finds it expired.
 */
#include "refusal_meter.h"

#include "server_log.h"

bool RefusalMeter::countInvalid(qint64 now)
{
    if (m_invalid == 0 || now - m_invalidSince >= m_limits.invalidWindowMs) {
        m_invalidSince = now;
        m_invalid = 0;
    }
    // With maxInvalid at 1000, the 1001st is the first to return true.
    return ++m_invalid > m_limits.maxInvalid;
}

void RefusalMeter::log(qint64 now, const QString &line)
{
    if (m_logged > 0 && now - m_logSince >= m_limits.logIntervalMs) {
        flushLog();
        m_logged = 0;
    }
    if (m_logged == 0)
        m_logSince = now;
    if (m_logged < m_limits.logLines) {
        ++m_logged;
        serverLog(line);
    } else {
        ++m_leftOut;
    }
}

void RefusalMeter::flushLog()
{
    if (m_leftOut > 0)
        serverLog(QStringLiteral("[Relay] %1 more refused frames from this link").arg(m_leftOut));
    m_leftOut = 0;
}
