#pragma once
// Shared by the client tests: a real oskel-server in-process on 127.0.0.1 (port 0, temporary
// data) and clients that each have their own temporary profile, in-memory secure store and,
// when asked, a manual clock.

#include "core/manual_clock.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class OskelServer;
struct ServerConfig;
class TestClient;
class MemorySecureStore;

// Processes events until cond() holds; false after timeoutMs. It sleeps only while no event is
// pending (QTest::qWait sleeps between rounds of events, which would hold the clients and the
// server back and distort every figure measured through it).
template<typename Cond>
bool waitFor(Cond cond, int timeoutMs = 10'000)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the wait now and then, so that the deadline is seen
    tick.start(20);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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

// Follows a task that nobody else waits for: done() turns true when it has finished (with its
// result, or with an exception), whenever that is, also after the test's other objects are gone.
template<typename T = void>
class TaskProbe
{
public:
    explicit TaskProbe(QCoro::Task<T> task)
    {
        follow(std::move(task), m_state);
    }
    bool done() const { return m_state->done; }
    // The result of a task that finished without an exception.
    const std::optional<T> &result() const { return m_state->result; }

private:
    struct State
    {
        bool done = false;
        std::optional<T> result;
    };
    static QCoro::Task<> follow(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            state->result.emplace(co_await std::move(task));
        } catch (...) {
        }
        state->done = true;
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

template<>
class TaskProbe<void>
{
public:
    explicit TaskProbe(QCoro::Task<> task) { follow(std::move(task), m_done); }
    bool done() const { return *m_done; }

private:
    static QCoro::Task<> follow(QCoro::Task<> task, std::shared_ptr<bool> done)
    {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        *done = true;
    }
    std::shared_ptr<bool> m_done = std::make_shared<bool>(false);
};

class TestServer
{
public:
    // adjust changes the server's settings before every start (limits, for example).
    explicit TestServer(std::function<void(ServerConfig &)> adjust = {});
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
    std::function<void(ServerConfig &)> m_adjust;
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
    // Quits and starts again on the same profile: the old services are gone before the new ones
    // are made, as in a real restart (with real time).
    void restart(quint16 port);
    ~TestClient();

    AuthService &auth() const { return m_services->auth(); }
    ChatService &chat() const { return m_services->chat(); }
    ClientServices &services() const { return *m_services; }
    QString profileDir() const { return m_profileDir; }
    // Keeps the profile folder on disk after this client is gone, while the holder lives.
    std::shared_ptr<const void> profileKeeper() const { return m_dir; }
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
