#pragma once

#include "command_types.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The commands of oskel-cli: their words, what they need before they run, and how their
// arguments are read.
namespace CommandTable {

// What has to be in place before the handler runs.
enum class Needs {
    Nothing, // register, login, shell
    Session, // a stored session (logged in)
    Relay,   // a session and, outside the shell, a connected relay
};

struct OptionSpec
{
    enum class Value { Flag, Text, Count };
    QString name;      // "--voice"
    Value value = Value::Flag;
    QString valueName; // "SECONDS"
    QString help;
};

struct CommandSpec
{
    QString name;
    QString synopsis; // the arguments, as shown in the usage line
    QString summary;
    int minArgs = 0;
    int maxArgs = 0;       // -1: any number
    bool textRest = false; // every word after the first is one text (send, send-group)
    QList<OptionSpec> options;
    Needs needs = Needs::Session;
    CommandHandler handler = nullptr;
    bool loop = false; // shell and listen: never inside the shell
};

const QList<CommandSpec> &commands();
const CommandSpec *find(const QString &name);

// Reads the words after the command name. A usage error comes back as its text.
struct Parse
{
    std::optional<ParsedCommand> command;
    QString error;
};
Parse parseArguments(const CommandSpec &entry, const QStringList &words);

QString programHelp();
QString commandHelp(const CommandSpec &entry);
QString usageLine(const CommandSpec &entry);

} // namespace CommandTable
