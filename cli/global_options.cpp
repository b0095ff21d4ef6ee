#include "global_options.h"

#include <stdexcept>

namespace {

// Options of the program that take the next word as their value (unless given as --x=value).
bool takesValue(const QString &word)
{
    return word == QLatin1String("--profile") || word == QLatin1String("--server");
}

} // namespace

GlobalOptions GlobalOptions::parse(const QStringList &arguments)
{
    // The words before the command belong to the program; everything after it to the command.
    // A "--" ends them, so that a command may begin with "-".
    qsizetype commandAt = 0;
    qsizetype globalsEnd = -1;
    while (commandAt < arguments.size()) {
        const QString &word = arguments.at(commandAt);
        if (word == QLatin1String("--")) {
            globalsEnd = commandAt++;
            break;
        }
        if (!word.startsWith(u'-'))
            break;
        commandAt += takesValue(word) ? 2 : 1;
    }
    if (commandAt > arguments.size())
        throw UsageError(QStringLiteral("%1 needs a value").arg(arguments.last()));

    GlobalOptions options;
    QStringList globals = arguments.mid(0, globalsEnd >= 0 ? globalsEnd : commandAt);
    options.profile = Profile::fromArguments(globals);
    try {
        options.server = ServerSettings::fromArguments(globals);
    } catch (const std::invalid_argument &) {
        throw UsageError(QStringLiteral("--server needs HOST or HOST:PORT"));
    }
    for (const QString &word : std::as_const(globals)) {
        if (word == QLatin1String("--json"))
            options.json = true;
        else if (word == QLatin1String("--verbose"))
            options.verbose = true;
        else if (word == QLatin1String("--help") || word == QLatin1String("-h"))
            options.help = true;
        else
            throw UsageError(QStringLiteral("unknown option %1").arg(word));
    }
    if (commandAt < arguments.size()) {
        options.command = arguments.at(commandAt);
        options.commandArgs = arguments.mid(commandAt + 1);
    }
    return options;
}
