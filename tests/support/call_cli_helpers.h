#pragma once
// Shared by the call test and the call benchmarks that drive oskel-cli shells: loopback media for
// a profile, and readers of the "call" and "call-media" event lines.

#include "cli_processes.h"

#include <QSettings>

namespace clitest {

// Media and ICE stay on loopback: test sources, host candidates on 127.0.0.1, no ICE servers.
inline void pinToLoopback(const CliClient &client)
{
    QSettings settings(client.profile() + QStringLiteral("/preferences.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("media/fakeDevices"), QStringLiteral("true"));
    settings.setValue(QStringLiteral("media/iceLocalAddresses"), QStringLiteral("127.0.0.1"));
    settings.sync();
}

// A "call" line in that state.
inline std::function<bool(const Json &)> inState(const char *state)
{
    return [state](const Json &j) { return j.value("state", "") == state; };
}

// A counter of a "call-media" line ("audio_in", "video_in"); 0 when absent.
inline quint64 counter(const Json &media, const char *key)
{
    const Json value = media.value(key, Json());
    return value.is_number_unsigned() ? value.get<quint64>() : 0;
}

} // namespace clitest
