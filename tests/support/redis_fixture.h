#pragma once

// A real redis-server for a test: as the current user, without persistence, on a Unix socket
// (or a free loopback port) in a temporary directory. stop() kills it; start() again brings it
// back empty at the same address, as a restarted Redis without persistence would be.
#include "redis_address.h"

#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class RedisFixture
{
public:
    enum class Transport { LocalSocket, Tcp };

    explicit RedisFixture(Transport transport = Transport::LocalSocket)
    {
        if (transport == Transport::LocalSocket) {
            m_address.socketPath = m_dir.filePath(QStringLiteral("redis.sock"));
        } else {
            QTcpServer probe; // a free port, given back just before Redis takes it
            probe.listen(QHostAddress::LocalHost, 0);
            m_address.host = QStringLiteral("127.0.0.1");
            m_address.port = probe.serverPort();
        }
    }
    ~RedisFixture() { stop(); }

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty(); }
    const RedisAddress &address() const { return m_address; }

    bool start()
    {
        QStringList args{QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"), QStringLiteral("no"),
                         QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--daemonize"), QStringLiteral("no"),
                         QStringLiteral("--loglevel"), QStringLiteral("warning"), QStringLiteral("--logfile"),
                         m_dir.filePath(QStringLiteral("redis.log"))};
        if (m_address.isLocalSocket())
            args << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--unixsocket")
                 << m_address.socketPath << QStringLiteral("--unixsocketperm") << QStringLiteral("700");
        else
            args << QStringLiteral("--port") << QString::number(m_address.port) << QStringLiteral("--bind")
                 << QStringLiteral("127.0.0.1");
        m_process.start(QStringLiteral("redis-server"), args);
        if (!m_process.waitForStarted(5000))
            return false;
        return QTest::qWaitFor([this] { return answers(); }, 10'000);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    bool answers() const
    {
        if (m_address.isLocalSocket()) {
            QLocalSocket socket;
            socket.connectToServer(m_address.socketPath);
            return socket.waitForConnected(200);
        }
        QTcpSocket socket;
        socket.connectToHost(m_address.host, m_address.port);
        return socket.waitForConnected(200);
    }

    QTemporaryDir m_dir;
    RedisAddress m_address;
    QProcess m_process;
};
