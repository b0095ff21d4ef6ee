#include "core/logging.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Lines may come from worker threads (database, media), so the sink's state is guarded here:
// this is the one hand-over point between threads that the logger owns.
struct Sink
{
    QMutex mutex;
    bool toStderr = true;
    std::unique_ptr<QFile> file;
    std::map<int, oskel::logging::Listener> listeners;
    int nextId = 1;

    void noteChange();
};

// Whether a line goes anywhere at all; read without the lock, so that a line nobody takes costs
// neither a conversion nor the lock. Updated under the sink's lock by every change of the sink.
// (At namespace scope: inside the function-local sink, GCC 12 warns falsely about its stores.)
std::atomic<bool> lineTaken{true};

void Sink::noteChange()
{
    lineTaken.store(toStderr || file || !listeners.empty(), std::memory_order_release);
}

Sink &sink()
{
    static Sink s;
    return s;
}

} // namespace

void logLine(const QString &line)
{
    Sink &s = sink();
    if (!lineTaken.load(std::memory_order_acquire))
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    QMutexLocker lock(&s.mutex);
    if (s.toStderr) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (s.file) {
        s.file->write(bytes);
        s.file->flush();
    }
    for (const auto &[id, listener] : s.listeners)
        listener(line);
}

namespace oskel::logging {

void setLogFile(const QString &path)
{
    Sink &s = sink();
    QMutexLocker lock(&s.mutex);
    s.file.reset();
    s.noteChange();
    if (path.isEmpty())
        return;
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::Append | QIODevice::Text))
        s.file = std::move(file);
    s.noteChange();
}

void setStderrEnabled(bool enabled)
{
    Sink &s = sink();
    QMutexLocker lock(&s.mutex);
    s.toStderr = enabled;
    s.noteChange();
}

int addListener(Listener listener)
{
    Sink &s = sink();
    QMutexLocker lock(&s.mutex);
    const int id = s.nextId++;
    s.listeners.emplace(id, std::move(listener));
    s.noteChange();
    return id;
}

void removeListener(int id)
{
    Sink &s = sink();
    QMutexLocker lock(&s.mutex);
    s.listeners.erase(id);
    s.noteChange();
}

} // namespace oskel::logging

struct LogCapture::State
{
    mutable QMutex mutex;
    QStringList lines;
};

LogCapture::LogCapture()
    : d(new State)
{
    State *state = d;
    m_id = oskel::logging::addListener([state](const QString &line) {
        QMutexLocker lock(&state->mutex);
        state->lines.append(line);
    });
}

LogCapture::~LogCapture()
{
    oskel::logging::removeListener(m_id);
    delete d;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&d->mutex);
    return d->lines;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList out;
    for (const QString &line : lines())
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

int LogCapture::count(const QString &line) const
{
    return int(lines().count(line));
}

bool LogCapture::contains(const QString &needle) const
{
    for (const QString &line : lines())
        if (line.contains(needle))
            return true;
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&d->mutex);
    d->lines.clear();
}
