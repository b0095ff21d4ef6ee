/*
 * Builds the server's settings from the command line and an optional file. One table, limits,
 * pairs numeric config fields with their names and meanings, and add(), isSettingName(), apply()
 * and describeLimits() all walk it, so an option, its file key, its range check and its help line
 * come from the same entry. add() must run on the parser, and the parser must have parsed the
 * arguments, before apply() reads it. apply() stops at the first bad setting with the reason in
 * error and may leave the config half filled.
 */
#include "server_options.h"

#include "config_file.h"
#include "redis_address.h"

#include <QCommandLineParser>

#include <optional>

#include <limits>
#include <string_view>
#include <variant>

namespace {

using Field = std::variant<qint64 ServerConfig::*, int ServerConfig::*, quint32 ServerConfig::*>;

// A new limit needs a ServerConfig field of one of the three types in Field and one line in the
// table below; the option, the file key and the checks follow from that.
struct Limit
{
    const char *field;
    Field member;
    const char *meaning;
};

// #name turns the member's identifier into text, so renaming a field in ServerConfig also renames
// its option and its key in existing config files.
#define OSKEL_LIMIT(name, meaning) Limit{#name, &ServerConfig::name, meaning}

// Every tunable limit, in the order --help and the README list them.
const Limit limits[] = {
    // HTTP
    OSKEL_LIMIT(maxConnections, "open connections at once (HTTP and relay)"),
    OSKEL_LIMIT(maxHeaderBytes, "one request head"),
    OSKEL_LIMIT(maxRequestBodyBytes, "the body of a request other than an upload"),
    OSKEL_LIMIT(httpIdleTimeoutMs, "a silent HTTP connection is closed after this"),
    OSKEL_LIMIT(maxConnectionsPerAddress, "open connections from one client address"),
    OSKEL_LIMIT(requestHeadTimeoutMs, "a request head must be complete this soon after the connection or its first byte (408)"),
    OSKEL_LIMIT(minBodyBytesPerSecond, "the average rate a request body (uploads too) must keep after the grace; 0: unchecked"),
    OSKEL_LIMIT(bodyGraceMs, "a body's rate is checked only after this"),
    // Uploads
    OSKEL_LIMIT(maxUploadFileBytes, "one uploaded file (50 MiB of content and the 28 bytes of the encrypted form)"),
    OSKEL_LIMIT(maxMultipartOverheadBytes, "an upload's boundaries, part headers and other fields"),
    OSKEL_LIMIT(maxConcurrentUploads, "uploads in progress at once, all users"),
    OSKEL_LIMIT(maxUploadsPerUser, "one user's uploads in progress at once (429)"),
    OSKEL_LIMIT(storageQuotaBytes, "stored upload bytes per user, uploads in progress included (507)"),
    // Relay
    OSKEL_LIMIT(maxFrameBytes, "one relay frame (JSON text)"),
    OSKEL_LIMIT(maxWebSocketMessageBytes, "one WebSocket message; a larger one closes the link (1009)"),
    OSKEL_LIMIT(relayIdleTimeoutMs, "a relay link silent this long is closed"),
    OSKEL_LIMIT(confirmWaitMs, "a live frame waits this long in memory for its confirmation"),
    OSKEL_LIMIT(maxLinkWriteBytes, "a relay link with more than this waiting to be written is closed"),
    OSKEL_LIMIT(replayWatermarkBytes, "a returning user's kept frames are read on while less than this waits"),
    OSKEL_LIMIT(replayPageFrames, "kept frames read at a time for a returning user"),
    OSKEL_LIMIT(maxErrorRepliesPerMessage, "refusals without a message id beyond this in one WebSocket message share one error"),
    OSKEL_LIMIT(maxInvalidFrames, "more invalid frames than this within the window close a link (1008)"),
    OSKEL_LIMIT(invalidFrameWindowMs, "the window over which invalid frames are counted"),
    OSKEL_LIMIT(refusalLogLines, "log lines a link's refused frames get per interval"),
    OSKEL_LIMIT(refusalLogIntervalMs, "after those, one line per interval counts the rest"),
    OSKEL_LIMIT(relayThreads, "threads for the relay links' sockets (default min(4, cores - 1)); 0: one thread for all"),
    // Kept frames
    OSKEL_LIMIT(offlineRetentionMs, "kept frames expire after this"),
    OSKEL_LIMIT(maxStoredFramesPerUser, "kept frames per recipient"),
    OSKEL_LIMIT(maxKeptBytesPerRecipient, "bytes of kept frames for one user, from all senders"),
    OSKEL_LIMIT(maxKeptBytesPerSenderRecipient, "bytes of one sender's kept frames for one user"),
    OSKEL_LIMIT(maxKeptFramesPerSenderRecipient, "frames of one sender kept for one user"),
    OSKEL_LIMIT(maxKeptBytesPerSender, "bytes of one sender's kept frames, all users"),
    OSKEL_LIMIT(maxKeptFramesPerSender, "frames of one sender kept, all users"),
    // Accounts
    OSKEL_LIMIT(tokenLifetimeMs, "a token's life from its last use (renewed at most daily)"),
    OSKEL_LIMIT(tokenMaxAgeMs, "a token is refused this long after its issue, renewed or not"),
    OSKEL_LIMIT(argon2Iterations, "Argon2id passes"),
    OSKEL_LIMIT(argon2MemoryKiB, "Argon2id memory per hash"),
    OSKEL_LIMIT(argon2Parallelism, "Argon2id lanes"),
    OSKEL_LIMIT(maxPendingPasswordJobs, "password checks waiting or running, all clients"),
    OSKEL_LIMIT(maxPendingPasswordJobsPerAddress, "one client address's share of those"),
    OSKEL_LIMIT(loginFailuresPerClient, "failed logins per (account, address) before back-off starts"),
    OSKEL_LIMIT(loginFailuresPerAccount, "failed logins per account from addresses not known to it"),
    OSKEL_LIMIT(loginFailuresPerAddress, "failed logins per address across all accounts"),
    OSKEL_LIMIT(loginFailureWindowMs, "failed logins are forgotten after this long without one"),
    OSKEL_LIMIT(loginBackoffMs, "the first back-off (429 with Retry-After); doubles with every failure after it"),
    OSKEL_LIMIT(loginMaxBackoffMs, "the longest back-off of a client or an address"),
    OSKEL_LIMIT(loginAccountMaxBackoffMs, "the longest account-wide back-off (strangers cannot lock the owner out for long)"),
    OSKEL_LIMIT(loginKnownAddressMs, "an address that logged in to an account is spared its account-wide limit this long"),
    OSKEL_LIMIT(groupCreationsPerHour, "groups one user may create in any hour; 0: no limit"),
    // Instances sharing a Redis (--redis)
    OSKEL_LIMIT(presenceTtlMs, "an instance that stops renewing its presence has its users offline after this"),
    OSKEL_LIMIT(presenceRefreshMs, "an instance renews its presence in Redis this often"),
};

#undef OSKEL_LIMIT

qint64 valueOf(const ServerConfig &config, const Field &member)
{
    return std::visit([&](auto m) { return qint64(config.*m); }, member);
}

// The upper bound follows the field's type: 2147483647 for an int, 4294967295 for a quint32.
// apply() uses it both as the limit and in its message.
qint64 maximumOf(const Field &member)
{
    return std::visit(
        [](auto m) {
            using T = std::remove_reference_t<decltype(ServerConfig().*m)>;
            return qint64(std::numeric_limits<T>::max());
        },
        member);
}

} // namespace

namespace ServerOptions {

// Each other capital becomes a dash and its small letter, so units split as well:
// "argon2MemoryKiB" gives "--argon2-memory-ki-b". Callers that need the bare name cut the two
// dashes with mid(2).
QString optionName(const char *field)
{
    QString name = QStringLiteral("--");
    for (const char *c = field; *c; ++c) {
        if (std::string_view(c).starts_with("WebSocket")) { // one word on the command line
            name += QStringLiteral("-websocket");
            // "WebSocket" has nine letters: eight are skipped here and the ninth by the loop's own
            // step, so "maxWebSocketMessageBytes" gives "--max-websocket-message-bytes".
            c += 8;
        } else if (*c >= 'A' && *c <= 'Z') {
            name += u'-';
            name += QChar(*c - 'A' + 'a');
        } else {
            name += QLatin1Char(*c);
        }
    }
    return name;
}

// The fourth item of an option is its default value. Only listen and data-dir have one; the help
// of the others may name a default, but the parser holds none, so apply() can tell that they were
// not given.
void add(QCommandLineParser &parser, const QString &defaultDataDir)
{
    parser.addOption({QStringLiteral("config"),
                      QStringLiteral("Read settings from FILE: \"name = value\" lines named as the options "
                                     "below; the command line overrides them."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("listen"), QStringLiteral("Address and port (default 127.0.0.1:8888)."),
                      QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8888")});
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Data directory (default %1).").arg(defaultDataDir),
                      QStringLiteral("DIR"), defaultDataDir});
    parser.addOption({QStringLiteral("redis"),
                      QStringLiteral("Redis shared with the other instances behind the same address "
                                     "(redis://HOST:PORT or a Unix socket path; default none: this instance is alone)."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("database"),
                      QStringLiteral("Where accounts, groups, kept frames and file records live: a "
                                     "postgresql:// address shared by any number of servers (default: "
                                     "the SQLite file oskel-server.db in the data directory)."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("files-dir"),
                      QStringLiteral("Folder of the uploaded files (default <data-dir>/files); servers "
                                     "sharing a database must all mount the same one."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("event-dispatcher"),
                      QStringLiteral("Event loop of the server's threads: epoll, or qt for Qt's own poll loop "
                                     "(default %1).").arg(ServerEventLoops::nameOf(ServerEventLoops::kDefault)),
                      QStringLiteral("NAME")});
    const ServerConfig defaults;
    for (const Limit &limit : limits) {
        // The meaning is filled in before the number, so a meaning must not hold a percent sign
        // followed by a digit: the default could land there.
        parser.addOption({optionName(limit.field).mid(2),
                          QStringLiteral("Limit: %1 (default %2).")
                              .arg(QString::fromUtf8(limit.meaning))
                              .arg(valueOf(defaults, limit.member)),
                          QStringLiteral("N")});
    }
}

namespace {

// These names must match the ones registered in add(). A new setting of this kind also needs its
// place in isSettingName() and a read in apply().
const QString kListen = QStringLiteral("listen");
const QString kDataDir = QStringLiteral("data-dir");
const QString kRedis = QStringLiteral("redis");
const QString kDatabase = QStringLiteral("database");
const QString kFilesDir = QStringLiteral("files-dir");
const QString kEventDispatcher = QStringLiteral("event-dispatcher");

// The text of one setting and where it came from, for the message that refuses it.
struct Setting
{
    QString text;
    QString invalid; // "Invalid --name value" or "FILE:LINE: invalid name value"
};

// Every name the command line and the file share.
bool isSettingName(const QString &name)
{
    // "config" is left out, so a file that names another file is refused for an unknown key.
    if (name == kListen || name == kDataDir || name == kRedis || name == kDatabase || name == kFilesDir
        || name == kEventDispatcher)
        return true;
    for (const Limit &limit : limits)
        if (optionName(limit.field).mid(2) == name)
            return true;
    return false;
}

} // namespace

// Works in three stages: the file is read and its names checked, the text settings are resolved,
// then the limits in table order. A wrong name in the file is thus reported ahead of a wrong value
// anywhere.
bool apply(const QCommandLineParser &parser, ServerConfig *config, QString *error)
{
    std::optional<ConfigFile> file;
    if (parser.isSet(QStringLiteral("config"))) {
        file = ConfigFile::read(parser.value(QStringLiteral("config")), error);
        if (!file)
            return false;
        // Checking every key up front catches a misspelt name, which the look-ups below would
        // otherwise pass over in silence.
        for (auto it = file->entries.cbegin(); it != file->entries.cend(); ++it) {
            if (!isSettingName(it.key())) {
                *error = QStringLiteral("%1: unknown key \"%2\"").arg(file->where(it.value()), it.key());
                return false;
            }
        }
    }
    // The command line's value, else the file's, else the option's default (none for a limit).
    const auto setting = [&](const QString &name) -> std::optional<Setting> {
        if (!parser.isSet(name) && file && file->entries.contains(name)) {
            const ConfigFile::Entry entry = file->entries.value(name);
            return Setting{entry.value, QStringLiteral("%1: invalid %2 value").arg(file->where(entry), name)};
        }
        // value() falls back to the option's default, so an empty text here means there is neither
        // a setting nor a default. An empty value typed after an option counts as set and goes on
        // to the checks: "--max-connections=" is refused as no number.
        if (!parser.isSet(name) && parser.value(name).isEmpty())
            return std::nullopt;
        return Setting{parser.value(name), QStringLiteral("Invalid --%1 value").arg(name)};
    };

    // These three are overwritten even when absent, then with an empty text; redis, the event loop
    // and the limits keep what config already held.
    config->dataDir = setting(kDataDir).value_or(Setting{}).text;
    config->database = setting(kDatabase).value_or(Setting{}).text;
    config->filesDir = setting(kFilesDir).value_or(Setting{}).text;
    const Setting listen = setting(kListen).value_or(Setting{});
    if (!parseListen(listen.text, &config->listenAddress, &config->port)) {
        *error = listen.invalid + QStringLiteral(", expected HOST:PORT");
        return false;
    }
    if (const std::optional<Setting> redis = setting(kRedis)) {
        if (!RedisAddress::parse(redis->text)) {
            *error = redis->invalid + QStringLiteral(", expected redis://HOST:PORT or a Unix socket path");
            return false;
        }
        config->redis = redis->text;
    }
    if (const std::optional<Setting> given = setting(kEventDispatcher)) {
        const std::optional<ServerEventLoop> loop = ServerEventLoops::parse(given->text);
        if (!loop) {
            *error = given->invalid + QStringLiteral(", expected epoll or qt");
            return false;
        }
        config->eventLoop = *loop;
    }
    for (const Limit &limit : limits) {
        const std::optional<Setting> given = setting(optionName(limit.field).mid(2));
        if (!given)
            continue;
        bool ok = false;
        // toLongLong() also fails on a number beyond 64 bits or on a unit, so "5000ms" is refused,
        // not cut to 5000.
        const qint64 value = given->text.toLongLong(&ok);
        if (!ok || value < 0 || value > maximumOf(limit.member)) {
            *error = given->invalid + QStringLiteral(", expected a whole number from 0 to %1").arg(maximumOf(limit.member));
            return false;
        }
        // The cast narrows to the field's own type and relies on the range check above: 3000000000
        // is stored in a quint32 field, but for an int it was refused before it could wrap.
        std::visit([&](auto m) { config->*m = std::remove_reference_t<decltype(config->*m)>(value); },
                   limit.member);
    }
    return true;
}

// A config filled by apply() gives the values in force instead of the defaults, in the order of
// the table.
QStringList describeLimits(const ServerConfig &config)
{
    QStringList lines;
    for (const Limit &limit : limits) {
        lines.append(QStringLiteral("%1 | %2 | %3")
                         .arg(optionName(limit.field))
                         .arg(valueOf(config, limit.member))
                         .arg(QString::fromUtf8(limit.meaning)));
    }
    return lines;
}

// "127.0.0.1:8888", "[::1]:8888" or "localhost:8888".
bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    // The last colon separates the port, as an IPv6 host holds colons itself: "[::1]:8888" is cut
    // at index 5 into "[::1]" and "8888".
    const qsizetype colon = text.lastIndexOf(u':');
    // Refuses both a text without a colon (-1) and one with nothing before it (0), such as
    // ":8888".
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // The brackets are only notation; QHostAddress reads "::1", not "[::1]".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    // An empty port fails the conversion. The bound matters for the cast below: 70000 would become
    // 4464 there. Port 0 passes.
    if (!ok || p > 65535)
        return false;
    // setAddress() reads numeric addresses and looks up no names, so this one name is translated
    // by hand, to IPv4.
    if (host == QStringLiteral("localhost"))
        host = QStringLiteral("127.0.0.1");
    if (!address->setAddress(host))
        return false;
    *port = quint16(p);
    return true;
}

} // namespace ServerOptions
