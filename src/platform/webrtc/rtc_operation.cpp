/*
 * Settles an operation once: the first outcome is stored before finished() is emitted, and later
 * ones are dropped.
 */
#include "platform/webrtc/rtc_operation.h"

void RtcOperation::succeed(const QString &sdp)
{
    if (m_done)
        return;
    m_done = true;
    m_ok = true;
    m_sdp = sdp;
    emit finished();
}

void RtcOperation::fail(const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    m_error = error;
    emit finished();
}
