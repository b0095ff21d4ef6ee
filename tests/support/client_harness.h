#pragma once
// Shared by the client tests: a real oskel-server in-process on 127.0.0.1 (port 0, temporary
// data) and clients that each have their own temporary profile, in-memory secure store and,
// when asked, a manual clock.

#include "core/manual_clock.h"
#include "services/auth_service.h"
#include "services/chat_service.h"
#include "services/client_services.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

class OskelServer;
class TestClient;
class MemorySecureStore;

// Processes events until cond() holds; false after timeoutMs.
template<typename Cond>
bool waitFor(Cond cond, int timeoutMs = 10'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Runs the task to completion in a nested event loop and returns its result.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

class TestServer
{
public:
    TestServer();
    ~TestServer();
    bool start();
    void stop();
    quint16 port() const { return m_port; }
    QString dataDir() const;
    // The rows of the server's stored frames and similar, for checks that the server keeps only
    // ciphertext: every stored byte of the server database as text.
    QByteArray databaseBytes() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<OskelServer> m_server;
    quint16 m_port = 0;
};

class TestClient
{
public:
    // A client of the given server port. With manualTime, time and timers come from a
    // ManualClock (advance() drives them).
    explicit TestClient(quint16 port, bool manualTime = false);
    // A second client on the same profile folder (a restart of the first).
    TestClient(const TestClient &previous, quint16 port);
    ~TestClient();

    AuthService &auth() const { return m_services->auth(); }
    ChatService &chat() const { return m_services->chat(); }
    ClientServices &services() const { return *m_services; }
    QString profileDir() const { return m_profileDir; }
    ManualClock *clock() const { return m_clock.get(); }

    // Registers (or logs in) and waits until the relay link is connected.
    bool registerAs(const QString &name, const QString &password = QStringLiteral("secret1"));
    bool loginAs(const QString &name, const QString &password = QStringLiteral("secret1"));
    bool waitConnected(int timeoutMs = 10'000) const;
    QString id() const { return auth().userId().value_or(QString()); }

private:
    void build(quint16 port, bool manualTime);

    std::shared_ptr<QTemporaryDir> m_dir;
    QString m_profileDir;
    std::shared_ptr<MemorySecureStore> m_secrets;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<ClientServices> m_services;
};

// A contact record for the peer, under the given name.
ChatUser contactFor(const TestClient &peer, const QString &name);
// Makes a and b contacts of each other and waits until both hold a session key for the other.
bool befriend(TestClient &a, const QString &aName, TestClient &b, const QString &bName);
