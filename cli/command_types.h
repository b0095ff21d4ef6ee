#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class CliSession;
class Output;
class StopSignals;

// One command taken apart: its name, its positional words and its options ("--image" -> "",
// "--voice" -> "3"). For send and send-group the last positional word is the whole text.
struct ParsedCommand
{
    QString name;
    QStringList args;
    QHash<QString, QString> options;
    bool help = false; // --help or -h was given

    bool has(const QString &option) const { return options.contains(option); }
    QString option(const QString &option) const { return options.value(option); }
};

// What a command produced: a result (JSON object or list, and the same for people as lines of
// text), a failure with the text for the user, or a usage error.
struct CommandResult
{
    using Json = nlohmann::ordered_json;
    enum class Kind { Ok, Failed, Usage };

    Kind kind = Kind::Ok;
    QString error;
    Json result = Json::object();
    QStringList human;
    bool quiet = false; // shell and listen print their own lines, no result line

    static CommandResult ok(Json result, QStringList human);
    static CommandResult failed(QString error, Json result = Json());
    static CommandResult usage(QString error);
    static CommandResult silent(int exitCode);

    bool isOk() const { return kind == Kind::Ok; }
    // 0 success, 1 the operation failed, 2 usage error.
    int exitCode() const;
};

// What every command handler works with.
struct CommandContext
{
    CliSession &session;
    Output &out;
    StopSignals &stop;
    bool inShell = false;
};

using CommandHandler = QCoro::Task<CommandResult> (*)(CommandContext &context, ParsedCommand command);
