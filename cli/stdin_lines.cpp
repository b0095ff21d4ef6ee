/*
 * Collects standard input in m_partial and moves finished lines to m_lines. available() comes once
 * per read, however many lines that read completed, so a receiver has to take lines until
 * hasLine() is false.
 */
#include "stdin_lines.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

StdinLines::StdinLines(QObject *parent)
    : QObject(parent)
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinLines::readSome);
}

void StdinLines::readSome()
{
    char buffer[65536];
    // One read per activation: a second could block the event loop.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        finish();
        return;
    }
    // Bytes are decoded only once their line is complete, so a UTF-8 character split between two
    // reads survives.
    m_partial.append(buffer, qsizetype(n));
    qsizetype start = 0;
    for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n', start)) {
        QByteArray line = m_partial.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines.enqueue(QString::fromUtf8(line));
        start = end + 1;
    }
    m_partial.remove(0, start);
    if (start > 0)
        emit available();
}

void StdinLines::finish()
{
    // A descriptor at its end stays readable, so an enabled notifier would keep firing.
    m_notifier->setEnabled(false);
    if (!m_partial.isEmpty()) {
        m_lines.enqueue(QString::fromUtf8(m_partial));
        m_partial.clear();
    }
    m_atEnd = true;
    emit available();
}
