/*
 * Sends each log line to a replaceable sink, or to stderr with a UTC time stamp while that sink is
 * empty.
 */
#include "server_log.h"

#include <QDateTime>

#include <cstdio>

namespace {
// A function-local static is built on first use, so logging works even during static
// initialization.
std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> current;
    return current;
}
} // namespace

void serverLog(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray text = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8()
        + ' ' + line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}

std::function<void(const QString &)> setServerLogSink(std::function<void(const QString &)> next)
{
    auto previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}
