#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// One sink for every log line of the program. A line is plain text that starts with its
// bracketed tag ("[WS] Connected"). Lines go to stderr and, when set, to a log file; tests
// capture them with LogCapture. Never pass a token, password, key or token-carrying URL here.
void logLine(const QString &line);

namespace oskel::logging {

// Appends every line to the given file as well (empty path: stop writing a file).
void setLogFile(const QString &path);
// Stops writing lines to stderr (the CLI's --quiet, benchmarks).
void setStderrEnabled(bool enabled);

using Listener = std::function<void(const QString &)>;
// Registers a listener called for every line on the thread that logs it. Returns an id for
// removeListener.
int addListener(Listener listener);
void removeListener(int id);

} // namespace oskel::logging

// Collects the lines logged while it lives (for tests).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // Lines that start with the given prefix.
    QStringList linesStartingWith(const QString &prefix) const;
    int count(const QString &line) const;
    bool contains(const QString &needle) const; // any line containing the text
    void clear();

private:
    struct State;
    State *d;
    int m_id;
};
