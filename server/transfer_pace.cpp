/*
 * Counts a body's bytes against a required average and calls back when a check finds them short.
 */
#include "transfer_pace.h"

TransferPace::TransferPace(qint64 minBytesPerSecond, int graceMs, std::function<void()> tooSlow,
                           QObject *parent)
    : QObject(parent),
      m_minBytesPerSecond(minBytesPerSecond),
      m_graceMs(graceMs),
      m_tooSlow(std::move(tooSlow))
{
    // Checked a few times within the grace, and at least once a second after it.
    m_check.setInterval(qBound(10, graceMs / 4, 1000));
    connect(&m_check, &QTimer::timeout, this, &TransferPace::check);
}

void TransferPace::start()
{
    m_bytes = 0;
    m_since.start();
    if (m_minBytesPerSecond > 0)
        m_check.start();
}

void TransferPace::stop()
{
    m_check.stop();
}

void TransferPace::check()
{
    // Only time past the grace counts: at 1000 bytes a second with 5000 ms of grace, 2000 bytes
    // must have come after 7000 ms.
    const qint64 late = m_since.elapsed() - m_graceMs;
    if (late <= 0 || m_bytes >= m_minBytesPerSecond * late / 1000)
        return;
    stop();
    m_tooSlow();
}
