#include "cli_session.h"

#include "core/error_text.h"
#include "delivery_tracker.h"
#include "wait_until.h"

#include "platform/keychain_secure_store.h"
#include "platform/store_error.h"
#include "protocol/relay_protocol.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/storage/database_service.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <memory>

namespace {

std::chrono::milliseconds left(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(deadline.remainingTime());
}

} // namespace

CliSession::CliSession(std::unique_ptr<ClientServices> services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_deliveries(new DeliveryTracker(m_services->chat(), this))
{
    // The server's greeting ends with its answer to the hello (or, from a server without
    // acknowledgements, the pong to the probe): by then the online list and groups are known.
    // Followed from the start, since the session connects by itself as soon as it is restored.
    ChatService *service = &chat();
    connect(service, &ChatService::frameHandled, this, [this](const QString &type) {
        const std::optional<protocol::FrameType> known = protocol::frameTypeOf(type);
        if (known == protocol::FrameType::Hello || known == protocol::FrameType::Pong)
            m_greeted = true;
    });
    connect(service, &ChatService::changed, this, [this, service] {
        if (!service->isConnected())
            m_greeted = false;
    });
}

CliSession::~CliSession() = default;

std::unique_ptr<CliSession> CliSession::open(const Profile &profile, const std::optional<ServerSettings> &server,
                                             QString *error)
{
    try {
        return std::make_unique<CliSession>(ClientServices::forProfile(profile, server));
    } catch (const std::exception &e) {
        if (error)
            *error = QStringLiteral("无法使用配置目录: ") + errorText(e);
        return nullptr;
    }
}

AuthService &CliSession::auth() const
{
    return m_services->auth();
}

ChatService &CliSession::chat() const
{
    return m_services->chat();
}

bool CliSession::isLoggedIn() const
{
    return auth().isLoggedIn();
}

bool CliSession::hasServer() const
{
    return auth().constants().server().isConfigured();
}

bool CliSession::secretsAreTemporary() const
{
    const auto *keychain = dynamic_cast<const KeychainSecureStore *>(&m_services->secure());
    return !keychain || keychain->usesMemoryFallback();
}

QCoro::Task<> CliSession::ready()
{
    AuthService *session = &auth();
    const std::function<bool()> restored = [session] { return session->isRestored(); };
    co_await waitUntil(session, &AuthService::restored, restored, std::chrono::hours(1));
    if (!session->isLoggedIn())
        co_return;
    ChatService *service = &chat();
    const std::function<bool()> loaded = [service] { return service->isLocalDataLoaded(); };
    co_await waitUntil(service, &ChatService::localDataLoaded, loaded, std::chrono::hours(1));
}

QCoro::Task<std::optional<QString>> CliSession::connectRelay()
{
    if (!hasServer())
        co_return QStringLiteral("未设置服务器 (--server HOST[:PORT])");
    ChatService *service = &chat();
    const QDeadlineTimer deadline(kRelayWait);
    service->connect();
    const std::function<bool()> isConnected = [service] { return service->isConnected(); };
    if (!co_await waitUntil(service, &ChatService::changed, isConnected, left(deadline)))
        co_return QStringLiteral("无法连接服务器");
    const std::function<bool()> isGreeted = [this] { return m_greeted; };
    co_await waitUntil(service, &ChatService::frameHandled, isGreeted, left(deadline));
    co_return std::nullopt;
}

void CliSession::keepConnected()
{
    if (m_keeper)
        return;
    m_keeper = new QTimer(this);
    m_keeper->setInterval(std::chrono::seconds(5));
    connect(m_keeper, &QTimer::timeout, this, [this] {
        if (isLoggedIn() && !chat().isConnected())
            chat().connect();
    });
    m_keeper->start();
}

QCoro::Task<> CliSession::close()
{
    if (m_keeper)
        m_keeper->stop();
    chat().disconnect();
    // Jobs run in the order they were given: once this one is done, so is every earlier write.
    try {
        co_await chat().database().open();
    } catch (const std::exception &) {
        // The database could not be opened at all; there is nothing to wait for.
    }
}
