/*
 * Holds the table of commands and everything derived from it: lookup, argument parsing, usage
 * lines and help texts. A row ties a name to its argument limits, options, needs and handler, so a
 * new command takes one row and its handler. The table is built once, on first use, from the rows
 * here and those of the other command modules. Callers go from find() to parseArguments() and pass
 * the row and the parsed command on to be run; parsing itself changes nothing outside its result.
 */
#include "command_table.h"

#include "ai_commands.h"
#include "call_commands.h"
#include "conference_commands.h"
#include "safety_commands.h"
#include "commands.h"
#include "search_commands.h"

#include <QTextStream>

#include <algorithm>
#include <utility>

namespace CommandTable {

namespace {

using Value = OptionSpec::Value;

// The numbers in a row are the least and the most arguments, with -1 for no upper limit; the flag
// after them is textRest. For example, create-group has 2 and -1: a name and at least one id. The
// trailing true on listen and shell is the loop flag, which makes CliApp attach the event printer
// and force JSON.
QList<CommandSpec> messagingCommands()
{
    const OptionSpec image{QStringLiteral("--image"), Value::Flag, QString(),
                           QStringLiteral("send it as a picture (the default for a file whose type is image/*)")};
    const OptionSpec asFile{QStringLiteral("--file"), Value::Flag, QString(),
                            QStringLiteral("send a picture as a plain file")};
    const OptionSpec voice{QStringLiteral("--voice"), Value::Count, QStringLiteral("SECONDS"),
                           QStringLiteral("send it as a voice message of that length (an M4A recording)")};
    const OptionSpec before{QStringLiteral("--before"), Value::Text, QStringLiteral("MESSAGE_ID"),
                            QStringLiteral("the 50 stored messages just older than that one")};
    // A Count value is checked by the parser before the handler sees it, while a Text value such
    // as that of --before is passed on as typed.
    const OptionSpec seconds{QStringLiteral("--seconds"), Value::Count, QStringLiteral("N"),
                             QStringLiteral("stop after N seconds")};
    using N = Needs;
    // listen and shell must remain the last two rows, because buildTable() inserts the other
    // modules' rows just before them.
    return {
        {QStringLiteral("register"), QStringLiteral("USER PASS"), QStringLiteral("create an account and log in"),
         2, 2, false, {}, N::Nothing, &Commands::registerUser},
        {QStringLiteral("login"), QStringLiteral("USER PASS"), QStringLiteral("log in; the session stays in the profile"),
         2, 2, false, {}, N::Nothing, &Commands::login},
        {QStringLiteral("logout"), QString(), QStringLiteral("end the stored session"), 0, 0, false, {}, N::Session,
         &Commands::logout},
        {QStringLiteral("whoami"), QString(), QStringLiteral("the logged-in user"), 0, 0, false, {}, N::Session,
         &Commands::whoami},
        {QStringLiteral("lookup"), QStringLiteral("NAME_OR_ID"), QStringLiteral("find a user by name, then by id"), 1, 1,
         false, {}, N::Session, &Commands::lookup},
        {QStringLiteral("add-contact"), QStringLiteral("NAME_OR_ID"),
         QStringLiteral("add a user found by name or id as a contact (starts a key exchange)"), 1, 1, false, {},
         N::Relay, &Commands::addContact},
        {QStringLiteral("remove-contact"), QStringLiteral("ID"),
         QStringLiteral("remove a contact and its stored conversation"), 1, 1, false, {}, N::Session,
         &Commands::removeContact},
        {QStringLiteral("contacts"), QString(), QStringLiteral("the contact list, online first"), 0, 0, false, {},
         N::Relay, &Commands::contacts},
        {QStringLiteral("groups"), QString(), QStringLiteral("the group list"), 0, 0, false, {}, N::Relay,
         &Commands::groups},
        {QStringLiteral("create-group"), QStringLiteral("NAME ID..."),
         QStringLiteral("create a group with the given members"), 2, -1, false, {}, N::Session,
         &Commands::createGroup},
        {QStringLiteral("leave-group"), QStringLiteral("GROUP_ID"),
         QStringLiteral("leave a group and remove its stored conversation"), 1, 1, false, {}, N::Session,
         &Commands::leaveGroup},
        {QStringLiteral("send"), QStringLiteral("PEER_ID TEXT"),
         QStringLiteral("open the conversation and send a text (encrypted once a key is held)"), 2, -1, true, {},
         N::Relay, &Commands::send},
        {QStringLiteral("send-group"), QStringLiteral("GROUP_ID TEXT"), QStringLiteral("send a text to a group"), 2,
         -1, true, {}, N::Relay, &Commands::sendGroup},
        {QStringLiteral("send-file"), QStringLiteral("ID PATH"),
         QStringLiteral("upload a file (encrypted for a contact holding a session key) and send it"), 2, 2, false,
         {image, voice, asFile}, N::Relay, &Commands::sendFile},
        {QStringLiteral("send-voice"), QStringLiteral("ID PATH"),
         QStringLiteral("send an audio file as a voice message, with the duration read from the file"), 2, 2, false,
         {}, N::Relay, &Commands::sendVoice},
        {QStringLiteral("open"), QStringLiteral("ID"),
         QStringLiteral("open a conversation: read receipt and key exchange; in the shell it stays open"), 1, 1,
         false, {}, N::Relay, &Commands::open},
        {QStringLiteral("typing"), QStringLiteral("ID"), QStringLiteral("send one typing notice"), 1, 1, false, {},
         N::Relay, &Commands::typing},
        {QStringLiteral("history"), QStringLiteral("ID"),
         QStringLiteral("the stored conversation, oldest first (the newest 50 messages)"), 1, 1, false, {before},
         N::Session, &Commands::history},
        {QStringLiteral("download"), QStringLiteral("ID MESSAGE_ID OUT_PATH"),
         QStringLiteral("fetch and decrypt an attachment (into OUT_PATH, or under its name into a folder)"), 3, 3,
         false, {}, N::Session, &Commands::download},
        {QStringLiteral("delete-message"), QStringLiteral("ID MESSAGE_ID"),
         QStringLiteral("delete a message here (nothing is sent)"), 2, 2, false, {}, N::Session,
         &Commands::deleteMessage},
        {QStringLiteral("listen"), QString(), QStringLiteral("stay connected and print events as JSON lines"), 0, 0,
         false, {seconds}, N::Relay, &Commands::listen, true},
        {QStringLiteral("shell"), QString(),
         QStringLiteral("read commands from standard input, one per line; print results and events as JSON lines"),
         0, 0, false, {}, N::Nothing, &Commands::shell, true},
    };
}

QList<CommandSpec> buildTable()
{
    QList<CommandSpec> table = messagingCommands();
    // shell and listen stay last in the help.
    const qsizetype loops = 2;
    const QList<CommandSpec> more = AiCommands::specs() + CallCommands::specs() + ConferenceCommands::specs()
        + SearchCommands::specs()
        + SafetyCommands::specs();
    // The insert position moves along with the growing table, which keeps the added rows in their
    // own order. With the 22 rows above, the first goes to index 20, right before listen; the
    // table then has 23 rows and the next goes to index 21.
    for (qsizetype i = 0; i < more.size(); ++i)
        table.insert(table.size() - loops, more.at(i));
    return table;
}

// The result points into the row's own option list, so it is valid as long as the row is.
const OptionSpec *findOption(const CommandSpec &entry, const QString &name)
{
    for (const OptionSpec &option : entry.options)
        if (option.name == name)
            return &option;
    return nullptr;
}

// Accepts zero and up. "-1" is a number but negative, "+5" is refused for its sign, and "3.5", an
// empty text or a number too large for 64 bits fails the conversion.
bool isCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 && !text.startsWith(u'+');
}

// The command is left unset, and that is how callers recognise a failure; the text is for the
// user.
Parse failure(const QString &text)
{
    Parse parse;
    parse.error = text;
    return parse;
}

} // namespace

const QList<CommandSpec> &commands()
{
    // Initialized on the first call and not changed afterwards, so the row pointers find() hands
    // out stay good across the co_awaits of a run.
    static const QList<CommandSpec> table = buildTable();
    return table;
}

// Names must match exactly, case included. Null means unknown, and the caller has to check for it.
const CommandSpec *find(const QString &name)
{
    for (const CommandSpec &entry : commands())
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// Goes through the words once, left to right, and stops at the first error. The order of the tests
// matters: rest-of-line text comes first, then the "--" marker, plain arguments, help, and last
// the options. The argument count is checked only at the end, because options may stand between
// arguments.
Parse parseArguments(const CommandSpec &entry, const QStringList &words)
{
    ParsedCommand command;
    command.name = entry.name;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        // The text of send and send-group is taken as it is, whatever it looks like.
        if (entry.textRest && !command.args.isEmpty()) {
            command.args.append(words.mid(i).join(u' '));
            break;
        }
        // Only the first "--" is swallowed; a second one falls through to the next test and
        // becomes an argument.
        if (!optionsEnded && word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" counts as an argument. An argument that starts with a dash and has more after
        // it must come after "--".
        if (optionsEnded || !word.startsWith(u'-') || word == QLatin1String("-")) {
            command.args.append(word);
            continue;
        }
        // Parsing goes on after the help flag, so a wrong option later in the line is still
        // reported as an error.
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            command.help = true;
            continue;
        }
        QString name = word;
        std::optional<QString> value;
        // Splits at the first equals sign: "--seconds=5" has it at index 9, giving the name
        // "--seconds" and the value "5", and "--before=a=b" gives "a=b". The word starts with a
        // dash here, so a sign that is found is never at index 0.
        const qsizetype equals = word.indexOf(u'=');
        if (equals > 0) {
            name = word.left(equals);
            value = word.mid(equals + 1);
        }
        const OptionSpec *option = findOption(entry, name);
        if (!option)
            return failure(QStringLiteral("unknown option %1").arg(name));
        if (option->value == OptionSpec::Value::Flag) {
            if (value)
                return failure(QStringLiteral("%1 takes no value").arg(name));
            // A flag is stored with an empty value; what tells it was given is that its name is
            // present.
            command.options.insert(name, QString());
            continue;
        }
        if (!value) {
            if (i + 1 >= words.size())
                return failure(QStringLiteral("%1 needs %2").arg(name, option->valueName));
            // The next word is taken whatever it looks like, even if it starts with a dash, and
            // the increment keeps the loop from reading it again. An empty value after "=" counts
            // as given, so in that case no further word is taken.
            value = words.at(++i);
        }
        if (option->value == OptionSpec::Value::Count && !isCount(*value))
            return failure(QStringLiteral("%1 needs a whole number, not \"%2\"").arg(name, *value));
        command.options.insert(name, *value);
    }
    // Help skips the count check below; otherwise "download --help" would fail for lacking its
    // three arguments.
    if (command.help) {
        Parse parse;
        parse.command = command;
        return parse;
    }
    const int count = int(command.args.size());
    // A negative maximum switches off the upper limit. lookup, with 1 and 1, takes exactly one
    // argument.
    if (count < entry.minArgs || (entry.maxArgs >= 0 && count > entry.maxArgs))
        return failure(QStringLiteral("usage: %1").arg(usageLine(entry)));
    Parse parse;
    parse.command = command;
    return parse;
}

// Serves both the help and the error for a wrong argument count. For send-file it gives "oskel-cli
// [OPTIONS] send-file ID PATH [--image] [--voice SECONDS] [--file]"; a command without a synopsis
// gets no extra space.
QString usageLine(const CommandSpec &entry)
{
    QString line = QStringLiteral("oskel-cli [OPTIONS] ") + entry.name;
    if (!entry.synopsis.isEmpty())
        line += u' ' + entry.synopsis;
    for (const OptionSpec &option : entry.options) {
        line += QStringLiteral(" [") + option.name;
        if (option.value != OptionSpec::Value::Flag)
            line += u' ' + option.valueName;
        line += u']';
    }
    return line;
}

QString commandHelp(const CommandSpec &entry)
{
    QString text;
    QTextStream out(&text);
    // The full stop is added here, so summaries in the table must be written without one.
    out << "usage: " << usageLine(entry) << "\n\n" << entry.summary << ".\n";
    if (!entry.options.isEmpty()) {
        out << "\noptions:\n";
        for (const OptionSpec &option : entry.options) {
            QString left = option.name;
            if (option.value != OptionSpec::Value::Flag)
                left += u' ' + option.valueName;
            // leftJustified() pads but does not cut. "--before MESSAGE_ID" has 19 characters and
            // gets 3 spaces; a label of 22 or more would run into its help text.
            out << "  " << left.leftJustified(22) << option.help << '\n';
        }
    }
    // Matched by name, so renaming the row would silently drop this text. The 10 s here and below
    // repeat CliSession::kRelayWait and have to be changed together with it.
    if (entry.name == QLatin1String("shell"))
        out << "\nEach line holds one command with the same words as on the command line, split like a shell\n"
               "command line (quotes group words), except that the text of send and send-group is the rest\n"
               "of the line after the id. Lines starting with # are ignored. Every line printed is one JSON\n"
               "object: a result line per command and event lines as they happen. At the end of input the\n"
               "shell waits up to 10 s for the server to acknowledge what it sent.\n";
    if (entry.name == QLatin1String("send") || entry.name == QLatin1String("send-group"))
        out << "\nWaits up to 10 s for the server's acknowledgement; what is not acknowledged stays stored\n"
               "and is sent again by the next run that connects.\n";
    return text;
}

// Needs two passes over the commands: the summaries can be lined up only once the longest name
// with its synopsis is known.
QString programHelp()
{
    QString text;
    QTextStream out(&text);
    out << "usage: oskel-cli [--profile DIR] [--server HOST[:PORT]] [--json] [--verbose] COMMAND [ARGS...]\n\n"
           "The headless Oskel client.\n\n"
           "options:\n"
           "  --profile DIR         keep preferences, databases and secrets under DIR (or OSKEL_PROFILE)\n"
           "  --server HOST[:PORT]  the messaging server; remembered in the profile (default port 8888)\n"
           "  --json                print every result as one JSON object per line\n"
           "  --verbose             show the client's log lines on standard error\n"
           "  --help                this text; COMMAND --help describes one command\n\n"
           "commands:\n";
    QList<std::pair<QString, QString>> rows;
    qsizetype width = 0;
    for (const CommandSpec &entry : commands()) {
        QString left = entry.name;
        if (!entry.synopsis.isEmpty())
            left += u' ' + entry.synopsis;
        // Has the type of QString::size(), since std::max needs both arguments to be of one type.
        width = std::max(width, left.size());
        rows.append({left, entry.summary});
    }
    // Two spaces are added to the longest label as the gap. If that were "download ID MESSAGE_ID
    // OUT_PATH" with 31 characters, all labels would be padded to 33.
    for (const auto &[left, summary] : rows)
        out << "  " << left.leftJustified(width + 2) << summary << '\n';
    // These numbers describe what CliApp::run() returns and must be kept in step with it.
    out << "\nExit status: 0 success, 1 the operation failed (the reason on standard error), 2 usage error.\n";
    return text;
}

} // namespace CommandTable
