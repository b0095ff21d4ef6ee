#pragma once
// Several oskel-server processes serving as one server, for the tests that kill and restart their
// parts: one PostgreSQL (the throw-away cluster of tests/support/with-postgres), one redis-server
// (RedisFixture), one files folder, and N instances on free loopback ports. An instance can be
// killed with SIGKILL and started again on its port, Redis restarted empty, PostgreSQL stopped
// and started. oskel-cli clients (cli_processes.h) are pointed at the instance a test chooses.

#include "cli_processes.h"
#include "redis_fixture.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace clustertest {

// The PostgreSQL cluster that with-postgres started (OSKEL_TEST_POSTGRES, its data folder in
// OSKEL_TEST_POSTGRES_DATA and its programs in OSKEL_TEST_POSTGRES_BIN).
class PostgresControl
{
public:
    static bool available();
    static QString url();
    // pg_ctl stop (fast: sessions are ended) and start, waiting until it is done.
    bool stop();
    bool start();

private:
    bool pgCtl(const QStringList &arguments);
};

class ClusterRig
{
public:
    // Empty when the cluster can run here; otherwise what is missing (a skip message).
    static QString missing();

    explicit ClusterRig(int instances);
    ~ClusterRig();

    // Starts Redis and every instance; false (with a warning) when one did not come up.
    bool start();
    int size() const { return int(m_instances.size()); }
    clitest::CliServer &instance(int i) { return *m_instances.at(size_t(i)); }
    QString address(int i) const { return m_instances.at(size_t(i))->address(); }

    void kill(int i) { instance(i).crash(); }
    bool restart(int i) { return instance(i).start(); }
    // Redis killed and started again, empty, at the same address (as one without persistence).
    bool restartRedis();
    PostgresControl &postgres() { return m_postgres; }
    // What every instance has logged since the last call (all instances, in order).
    QByteArray takeLogs();

private:
    QTemporaryDir m_files;
    RedisFixture m_redis;
    PostgresControl m_postgres;
    std::vector<std::unique_ptr<clitest::CliServer>> m_instances;
    std::vector<qsizetype> m_logRead;
};

} // namespace clustertest
