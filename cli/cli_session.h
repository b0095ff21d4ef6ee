#pragma once

#include "core/app_constants.h"
#include "core/profile.h"
#include "services/client_services.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class AuthService;
class ChatService;
class DeliveryTracker;
class QTimer;

// The client of one oskel-cli run: the profile's services, and the waits a command makes
// before and after it acts (stored session read, relay connected, database writes done).
class CliSession : public QObject
{
    Q_OBJECT

public:
    // How long a command waits for the relay's first frame, and a send for its acknowledgement.
    static constexpr std::chrono::milliseconds kRelayWait{10'000};

    explicit CliSession(std::unique_ptr<ClientServices> services, QObject *parent = nullptr);
    ~CliSession() override;

    // The services of the profile; the given server is remembered in it first. No session and
    // the reason when the profile cannot be used.
    static std::unique_ptr<CliSession> open(const Profile &profile, const std::optional<ServerSettings> &server,
                                            QString *error);

    ClientServices &services() const { return *m_services; }
    AuthService &auth() const;
    ChatService &chat() const;
    // The own messages of this run still waiting for the server's acknowledgement.
    DeliveryTracker &deliveries() const { return *m_deliveries; }
    bool isLoggedIn() const;
    // A server is set (in the profile, by --server or OSKEL_SERVER).
    bool hasServer() const;
    // The secure store keeps secrets in memory only: the session ends with this run.
    bool secretsAreTemporary() const;

    // Waits until the stored session has been read and, when there is one, its stored contacts,
    // groups and conversations loaded.
    QCoro::Task<> ready();
    // Connects to the relay and waits for its first frame and the end of the server's greeting
    // (its answer to the client's hello, or a pong). The text for the user when no frame came
    // within kRelayWait.
    QCoro::Task<std::optional<QString>> connectRelay();
    // For listen and shell, which run for long and have no window to bring back into focus:
    // while the link is down, connect() is called every 5 seconds (it does nothing while a
    // connection is under way and refuses attempts that come too soon), so the link comes back
    // even after the automatic reconnection has given up.
    void keepConnected();
    // Disconnects from the relay and waits until the database writes made so far are done.
    QCoro::Task<> close();

private:
    std::unique_ptr<ClientServices> m_services;
    DeliveryTracker *m_deliveries = nullptr;
    bool m_greeted = false; // the current connection's greeting has ended
    QTimer *m_keeper = nullptr;
};
