/*
 * Runs a real server and complete clients inside the test process, both moving on while the
 * waiting helpers process events. Each server start builds a new OskelServer, but its data folder
 * and port outlive it, so stop() followed by start() acts as a restart. Clients work alike:
 * build() assembles the services over a profile folder and a secret store held by shared pointers,
 * which a successor can take over. Clients register or log in before befriend(), which needs both
 * ids.
 */
#include "client_harness.h"

#include "oskel_server.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QDir>
#include <QFile>

namespace {

// The secure store of a test client: in memory, shared by the "restarts" of one client.
class SharedSecureStore final : public SecureStore
{
public:
    // ClientServices takes ownership of the store it is given, so it gets this thin wrapper; the
    // secrets stay in the shared store and outlive those services.
    explicit SharedSecureStore(std::shared_ptr<MemorySecureStore> store) : m_store(std::move(store)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_store->read(key); }
    QCoro::Task<> write(QString key, QString value) override { return m_store->write(key, value); }
    QCoro::Task<> remove(QString key) override { return m_store->remove(key); }

private:
    std::shared_ptr<MemorySecureStore> m_store;
};

} // namespace

TestServer::TestServer(std::function<void(ServerConfig &)> adjust)
    : m_adjust(std::move(adjust))
{
    start();
}

TestServer::~TestServer() = default;

bool TestServer::start()
{
    ServerConfig config;
    config.dataDir = dataDir();
    config.port = m_port; // the same port again after a stop
    config.argon2MemoryKiB = 1024; // fast hashing: tests register many accounts
    config.argon2Iterations = 1;
    if (m_adjust)
        m_adjust(config);
    m_server = std::make_unique<OskelServer>(config);
    QString error;
    if (!m_server->start(&error)) {
        qWarning("server did not start: %s", qPrintable(error));
        m_server.reset();
        return false;
    }
    // The first start asks for port 0 and gets a free port; keeping that number lets the next
    // start bind it again, where existing clients still look.
    m_port = m_server->port();
    return true;
}

void TestServer::stop()
{
    if (m_server)
        m_server->stop();
    m_server.reset();
}

QString TestServer::dataDir() const
{
    return m_dir.path() + QStringLiteral("/server");
}

QByteArray TestServer::databaseBytes() const
{
    QByteArray all;
    const QDir dir(dataDir());
    // Reads only the top level of the folder; files in subfolders are not included.
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

TestClient::TestClient(quint16 port, bool manualTime)
    : m_dir(std::make_shared<QTemporaryDir>())
    , m_profileDir(m_dir->path() + QStringLiteral("/profile"))
    , m_secrets(std::make_shared<MemorySecureStore>())
{
    build(port, manualTime);
}

TestClient::TestClient(const TestClient &previous, quint16 port)
    : m_dir(previous.m_dir)
    , m_profileDir(previous.m_profileDir)
    , m_secrets(previous.m_secrets)
{
    build(port, false);
}

void TestClient::restart(quint16 port)
{
    // The services go first: with manual time they hold plain pointers into the clock.
    m_services.reset();
    m_clock.reset();
    build(port, false);
}

void TestClient::build(quint16 port, bool manualTime)
{
    const Profile profile(m_profileDir);
    profile.ensureDirectories();
    auto prefs = std::make_unique<SettingsPreferences>(profile.preferencesFile());
    // The server address reaches the services through the saved preferences, so it must be written
    // before they are built.
    ServerSettings{QStringLiteral("127.0.0.1"), int(port)}.save(*prefs);
    ClientServices::Parts parts{profile, std::move(prefs), std::make_unique<SharedSecureStore>(m_secrets)};
    if (manualTime) {
        m_clock = std::make_unique<ManualClock>();
        parts.clock = m_clock.get();
        parts.timers = m_clock.get();
    }
    m_services = std::make_unique<ClientServices>(std::move(parts));
    // Lets the stored session be restored before a test uses the client; after the default 10 s it
    // goes on regardless.
    waitFor([this] { return auth().isRestored(); });
}

TestClient::~TestClient()
{
    m_services.reset();
}

bool TestClient::registerAs(const QString &name, const QString &password)
{
    const auto error = await(auth().registerUser(name, password));
    if (error) {
        qWarning("register failed: %s", qPrintable(*error));
        return false;
    }
    return waitConnected();
}

bool TestClient::loginAs(const QString &name, const QString &password)
{
    const auto error = await(auth().login(name, password));
    if (error) {
        qWarning("login failed: %s", qPrintable(*error));
        return false;
    }
    return waitConnected();
}

bool TestClient::waitConnected(int timeoutMs) const
{
    return waitFor([this] { return chat().isConnected(); }, timeoutMs);
}

ChatUser contactFor(const TestClient &peer, const QString &name)
{
    ChatUser user;
    user.id = peer.id();
    user.username = name;
    return user;
}

bool befriend(TestClient &a, const QString &aName, TestClient &b, const QString &bName)
{
    a.chat().addContact(contactFor(b, bName));
    b.chat().addContact(contactFor(a, aName));
    // Only a starts the exchange, once each side has the other as a contact; waitFor then
    // processes events until both keys exist.
    await(a.chat().initiateKeyExchange(b.id()));
    return waitFor([&] { return a.auth().e2e().hasSessionKey(b.id()) && b.auth().e2e().hasSessionKey(a.id()); });
}
