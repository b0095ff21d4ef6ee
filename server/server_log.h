#pragma once

#include <QString>

#include <functional>

// The server's one log sink: a plain line on stderr, or to the hook a test installs.
// Never pass a token, a password, a key or a URL carrying a token.
void serverLog(const QString &line);

// Replaces the sink (an empty function restores stderr). Returns the previous one.
std::function<void(const QString &)> setServerLogSink(std::function<void(const QString &)> sink);
