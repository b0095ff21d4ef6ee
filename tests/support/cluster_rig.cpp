/*
 * Drives one PostgreSQL, one Redis and several server processes as a single cluster whose parts
 * can be stopped separately. PostgreSQL must already be set up through environment variables and
 * is controlled with pg_ctl, while the rig starts Redis and the instances itself. All instances
 * are given the same database, files folder and Redis socket, but each keeps its own port and data
 * directory. A test checks missing() first, then calls start(), which brings up Redis before the
 * instances.
 */
#include "cluster_rig.h"

#include <unistd.h>

namespace clustertest {

bool PostgresControl::available()
{
    return !url().isEmpty() && !qEnvironmentVariableIsEmpty("OSKEL_TEST_POSTGRES_DATA")
        && !qEnvironmentVariableIsEmpty("OSKEL_TEST_POSTGRES_BIN");
}

QString PostgresControl::url()
{
    return qEnvironmentVariable("OSKEL_TEST_POSTGRES");
}

bool PostgresControl::stop()
{
    return pgCtl({QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool PostgresControl::start()
{
    const QString data = qEnvironmentVariable("OSKEL_TEST_POSTGRES_DATA");
    // The log goes beside the data folder, not into it. pg_ctl waits at most 60 s for the start,
    // which stays below the 90 s that pgCtl() allows the whole command.
    return pgCtl({QStringLiteral("-l"), data + QStringLiteral("/../server.log"), QStringLiteral("-w"),
                  QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
}

bool PostgresControl::pgCtl(const QStringList &arguments)
{
    // PostgreSQL runs as its own user when the tests run as root (as with-postgres set it up).
    const QString pgCtl = qEnvironmentVariable("OSKEL_TEST_POSTGRES_BIN") + QStringLiteral("/pg_ctl");
    QStringList command{pgCtl, QStringLiteral("-D"), qEnvironmentVariable("OSKEL_TEST_POSTGRES_DATA")};
    command += arguments;
    // The "--" ends runuser's own options, so that -D and what follows reach pg_ctl.
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                              QStringLiteral("--")}
            + command;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // takeFirst() removes the program from the list; start() takes the list by reference, so it
    // sees only the remaining arguments whichever is evaluated first.
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(90'000) || process.exitCode() != 0) {
        qWarning("pg_ctl %s: %s", qPrintable(arguments.last()), process.readAll().constData());
        return false;
    }
    return true;
}

QString ClusterRig::missing()
{
    if (!PostgresControl::available())
        return QStringLiteral("no PostgreSQL: run under tests/support/with-postgres (scripts/setup installs postgresql)");
    if (!RedisFixture::available())
        return QStringLiteral("redis-server not found (scripts/setup installs redis-server)");
    if (clitest::serverProgram().isEmpty() || clitest::cliProgram().isEmpty())
        return QStringLiteral("OSKEL_SERVER_BIN and OSKEL_CLI name no programs");
    return QString();
}

ClusterRig::ClusterRig(int instances)
{
    const QString redis = QStringLiteral("unix://") + m_redis.address().socketPath;
    for (int i = 0; i < instances; ++i) {
        auto instance = std::make_unique<clitest::CliServer>();
        instance->setExtraArguments({QStringLiteral("--database"), PostgresControl::url(), QStringLiteral("--files-dir"),
                                     m_files.path(), QStringLiteral("--redis"), redis});
        m_instances.push_back(std::move(instance));
        m_logRead.push_back(0);
    }
}

ClusterRig::~ClusterRig()
{
    m_instances.clear(); // the instances stop before Redis does
}

bool ClusterRig::start()
{
    if (!m_redis.start()) {
        qWarning("redis-server did not start");
        return false;
    }
    for (int i = 0; i < size(); ++i) {
        if (!instance(i).start()) {
            qWarning("instance %d did not start: %s", i, instance(i).log().constData());
            return false;
        }
    }
    return true;
}

bool ClusterRig::restartRedis()
{
    m_redis.stop();
    return m_redis.start();
}

QByteArray ClusterRig::takeLogs()
{
    QByteArray all;
    for (int i = 0; i < size(); ++i) {
        const QByteArray log = instance(i).log();
        // log() returns the whole log of all runs, so an offset per instance marks what was
        // already handed out. With 300 bytes read and 450 logged, the last 150 are returned and
        // the offset becomes 450.
        all += log.mid(m_logRead[size_t(i)]);
        m_logRead[size_t(i)] = log.size();
    }
    return all;
}

} // namespace clustertest
