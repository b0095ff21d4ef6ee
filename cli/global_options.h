#pragma once

#include "core/app_constants.h"
#include "core/profile.h"

#include <QString>
#include <QStringList>

#include <optional>

// The options that come before the command: oskel-cli [--profile DIR] [--server HOST[:PORT]]
// [--json] [--verbose] [--help] COMMAND [ARGS...].
struct GlobalOptions
{
    Profile profile;
    std::optional<ServerSettings> server;
    bool json = false;
    bool verbose = false;
    bool help = false;
    QString command;      // empty when none was given
    QStringList commandArgs;

    // Reads the program's arguments (without the program name). Throws UsageError.
    static GlobalOptions parse(const QStringList &arguments);
};

struct UsageError : std::runtime_error
{
    explicit UsageError(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
    QString text() const { return QString::fromStdString(what()); }
};
