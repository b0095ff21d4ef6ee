#pragma once
// Real processes for the oskel-cli tests and the soak: one oskel-server on a free loopback port with a
// temporary data directory, and oskel-cli runs and shells, each client with its own temporary
// profile. The programs come from OSKEL_CLI and OSKEL_SERVER_BIN; the tests run inside
// tests/support/with-keyring, so that sessions persist between runs of one profile.

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>


#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace clitest {

using Json = nlohmann::ordered_json;

constexpr int kWaitMs = 40'000; // upper bound of every wait; waits end as soon as their condition holds

inline QString cliProgram()
{
    return qEnvironmentVariable("OSKEL_CLI");
}

inline QString serverProgram()
{
    return qEnvironmentVariable("OSKEL_SERVER_BIN");
}

inline QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

inline std::optional<Json> parseLine(const QByteArray &line)
{
    Json value = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// One finished run of oskel-cli.
struct CliRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // The first JSON line of the output (the result of a --json run).
    Json json() const
    {
        for (const QByteArray &line : out.split('\n'))
            if (const auto value = parseLine(line))
                return *value;
        return Json();
    }
    Json result() const
    {
        const Json line = json();
        return line.is_object() ? line.value("result", Json()) : Json();
    }
    QString errText() const { return QString::fromUtf8(err); }
};

// The oskel-server process. Started on a free port; restarted on the same port and data.
class CliServer
{
public:
    CliServer() = default;
    // Keeps its data in the given folder instead of a temporary one.
    explicit CliServer(QString dataDir)
        : m_dataDir(std::move(dataDir))
    {
    }
    ~CliServer() { stop(); }

    // Options given to the server after --listen and --data-dir (--database, --redis, ...).
    void setExtraArguments(QStringList arguments) { m_extraArguments = std::move(arguments); }

    bool start()
    {
        // The first start lets the server pick a free port itself and reads it from its log: a
        // port probed here and let go could be taken by another suite before the server binds it.
        const QString listen = m_port == 0 ? QStringLiteral("127.0.0.1:0") : address();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(serverProgram(), QStringList{QStringLiteral("--listen"), listen, QStringLiteral("--data-dir"),
                                                      dataDir()} + m_extraArguments);
        if (!m_process->waitForStarted(kWaitMs))
            return false;
        QByteArray log;
        const QDeadlineTimer deadline(kWaitMs);
        const QByteArray marker = "Listening on http://127.0.0.1:";
        qsizetype at = -1;
        while ((at = log.indexOf(marker)) < 0 || log.indexOf(' ', at + marker.size()) < 0) {
            if (m_process->state() != QProcess::Running || deadline.hasExpired()
                || !m_process->waitForReadyRead(int(deadline.remainingTime())))
                return false;
            log += m_process->readAll();
        }
        m_log += log;
        if (m_port == 0) {
            const qsizetype from = at + marker.size();
            bool ok = false;
            m_port = quint16(log.mid(from, log.indexOf(' ', from) - from).toUInt(&ok));
            if (!ok || m_port == 0)
                return false;
        }
        return true;
    }

    // SIGTERM, then wait until the process is gone.
    void stop()
    {
        if (!m_process)
            return;
        m_log += m_process->readAll();
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(kWaitMs))
                m_process->kill();
            m_process->waitForFinished(kWaitMs);
        }
        m_process.reset();
    }

    // SIGKILL: the server gets no chance to close anything.
    void crash()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(kWaitMs);
        m_log += m_process->readAll();
        m_process.reset();
    }

    // SIGSTOP: the server reads and writes nothing more until it is killed.
    void pause()
    {
        if (m_process)
            ::kill(pid_t(m_process->processId()), SIGSTOP);
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    // Everything the server has logged, in all its runs so far.
    QByteArray log()
    {
        if (m_process)
            m_log += m_process->readAll();
        return m_log;
    }
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dataDir.isEmpty() ? m_data.path() : m_dataDir; }

    // The bytes of every file the server keeps (database, its journal, uploads).
    QByteArray storedBytes() const
    {
        QByteArray all;
        QDirIterator it(dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

private:
    QTemporaryDir m_data;
    QString m_dataDir;
    QStringList m_extraArguments;
    QByteArray m_log;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// A running "oskel-cli shell": lines go in, result and event lines (JSON) come out.
class CliShell
{
public:
    // verbose: the shell writes its log lines to its error stream (takeLog).
    CliShell(const QString &profile, const QString &server, bool verbose = false)
    {
        m_process.setProgram(cliProgram());
        QStringList arguments{QStringLiteral("--profile"), profile, QStringLiteral("--server"), server};
        if (verbose)
            arguments.append(QStringLiteral("--verbose"));
        m_process.setArguments(arguments + QStringList{QStringLiteral("shell")});
        m_process.start();
        m_process.waitForStarted(kWaitMs);
    }
    ~CliShell()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Ends the shell at once with SIGKILL, as a crash would.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }

    // Writes a line and waits until it has reached the shell's input.
    void write(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        while (m_process.bytesToWrite() > 0 && m_process.waitForBytesWritten(kWaitMs)) {
        }
    }

    // Writes a command and returns its result line (the next one not yet taken).
    Json command(const QString &line)
    {
        write(line);
        const int wanted = m_resultsTaken++;
        const auto found = waitFor([&](const Json &j) { return j.contains("ok") && j.value("index", -1) == wanted; });
        return found.value_or(Json());
    }

    // Waits until a line satisfying the predicate has been printed (looking at the lines from
    // index `from` on) and returns the first such line.
    std::optional<Json> waitFor(const std::function<bool(const Json &)> &predicate, qsizetype from = 0)
    {
        const QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            readLines();
            for (qsizetype i = from; i < m_lines.size(); ++i)
                if (predicate(m_lines.at(i)))
                    return m_lines.at(i);
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 200)));
        }
    }

    std::optional<Json> waitForEvent(const char *name, const std::function<bool(const Json &)> &also = {},
                                     qsizetype from = 0)
    {
        return waitFor([&](const Json &j) { return j.value("event", "") == name && (!also || also(j)); }, from);
    }

    // How many lines have been printed so far (a starting point for waitFor).
    qsizetype mark()
    {
        readLines();
        return m_lines.size();
    }

    // The lines printed from index `from` on.
    QList<Json> linesSince(qsizetype from)
    {
        readLines();
        return m_lines.mid(from);
    }

    // What the shell wrote to its error stream (its log lines) since the last call.
    QByteArray takeLog() { return m_process.readAllStandardError(); }

    // The lines printed so far.
    QList<Json> lines()
    {
        readLines();
        return m_lines;
    }
    QList<Json> events(const char *name)
    {
        QList<Json> found;
        for (const Json &line : lines())
            if (line.value("event", "") == name)
                found.append(line);
        return found;
    }

    // Ends the input and waits for the shell to exit; its exit status.
    int finish()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kWaitMs))
            return -1;
        readLines();
        return m_process.exitCode();
    }

private:
    // Takes in what the shell has printed so far, without waiting for more.
    void readLines()
    {
        m_process.waitForReadyRead(0);
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            if (auto value = parseLine(m_buffer.left(end))) {
                // Result lines are numbered here, in the order they came, to pair them with commands.
                if (value->contains("ok"))
                    (*value)["index"] = m_resultsSeen++;
                m_lines.append(*value);
            }
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<Json> m_lines;
    int m_resultsTaken = 0;
    int m_resultsSeen = 0;
};

// One user of the messaging server with a profile of its own.
class CliClient
{
public:
    CliClient(CliServer &server, QString name)
        : m_server(server)
        , m_name(std::move(name))
    {
    }

    const QString &name() const { return m_name; }
    const QString &id() const { return m_id; }
    QString profile() const { return m_profile.path(); }

    // oskel-cli --profile P --server S ARGS... (optionally in another working directory).
    CliRun run(const QStringList &args, const QString &workDir = QString()) const
    {
        QProcess process;
        process.setProgram(cliProgram());
        process.setArguments(QStringList{QStringLiteral("--profile"), profile(), QStringLiteral("--server"),
                                         m_server.address()}
                             + args);
        if (!workDir.isEmpty())
            process.setWorkingDirectory(workDir);
        process.start();
        process.closeWriteChannel();
        CliRun run;
        if (!process.waitForFinished(kWaitMs * 2)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }
    // oskel-cli --profile P ARGS... (no server given).
    CliRun runBare(const QStringList &args) const
    {
        QProcess process;
        process.start(cliProgram(), QStringList{QStringLiteral("--profile"), profile()} + args);
        process.closeWriteChannel();
        CliRun run;
        if (process.waitForFinished(kWaitMs * 2)) {
            run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
            run.out = process.readAllStandardOutput();
            run.err = process.readAllStandardError();
        }
        return run;
    }
    CliRun json(const QStringList &args, const QString &workDir = QString()) const
    {
        return run(QStringList{QStringLiteral("--json")} + args, workDir);
    }

    // Registers the user; true when the server took it and the id is known.
    bool registerAccount(const QString &password = QStringLiteral("secret-pass-1"))
    {
        const CliRun r = json({QStringLiteral("register"), m_name, password});
        const Json result = r.result();
        m_id = result.is_object() ? text(result.value("user_id", Json())) : QString();
        const bool ok = r.exitCode == 0 && !m_id.isEmpty();
        if (!ok)
            qWarning("register %s: exit %d, %s", qPrintable(m_name), r.exitCode, r.err.constData());
        return ok;
    }

    std::unique_ptr<CliShell> shell(bool verbose = false) const
    {
        return std::make_unique<CliShell>(profile(), m_server.address(), verbose);
    }

private:
    CliServer &m_server;
    QString m_name;
    QString m_id;
    QTemporaryDir m_profile;
};

} // namespace clitest
