#pragma once

#include "core/app_constants.h"
#include "core/profile.h"

#include <QObject>

#include <memory>

class AuthService;
class ChatService;
class Clock;
class DraftStore;
class PreferencesStore;
class SecureStore;
class TimerSource;

// The long-lived services of one client and their wiring: the profile's preferences and secure
// store, the account session, and the chat service bound to it (updateAuth once at creation and
// again after every change of the session). Every front end (desktop, CLI) creates one.
class ClientServices : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        Profile profile;
        std::unique_ptr<PreferencesStore> prefs;
        std::unique_ptr<SecureStore> secure;
        Clock *clock = nullptr;        // null: the system clock
        TimerSource *timers = nullptr; // null: Qt timers
    };

    explicit ClientServices(Parts parts, QObject *parent = nullptr);
    ~ClientServices() override;

    // The services of a profile with its own preferences file and secure store. The server comes
    // from the profile's settings (OSKEL_SERVER overrides them); a given server is remembered in
    // the profile first (throws StoreError when it cannot be).
    static std::unique_ptr<ClientServices> forProfile(const Profile &profile,
                                                      const std::optional<ServerSettings> &server = std::nullopt);

    const Profile &profile() const { return m_profile; }
    PreferencesStore &prefs() const { return *m_prefs; }
    SecureStore &secure() const { return *m_secure; }
    AuthService &auth() const { return *m_auth; }
    ChatService &chat() const { return *m_chat; }
    // The unsent texts of the conversations, kept in the preferences.
    DraftStore &drafts() const { return *m_drafts; }

private:
    Profile m_profile;
    std::unique_ptr<PreferencesStore> m_prefs;
    std::unique_ptr<SecureStore> m_secure;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<ChatService> m_chat;
    std::unique_ptr<TimerSource> m_ownTimers;
    std::unique_ptr<DraftStore> m_drafts;
};
