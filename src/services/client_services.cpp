/*
 * Builds the services of one client in dependency order and takes them down in reverse.
 * Preferences and secure store come first, the session reads its server from the preferences, the
 * chat service is bound to the session, and the drafts follow the chat service.
 */
#include "services/client_services.h"

#include "core/clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/draft_store.h"

ClientServices::ClientServices(Parts parts, QObject *parent)
    : QObject(parent)
    , m_profile(std::move(parts.profile))
    , m_prefs(std::move(parts.prefs))
    , m_secure(std::move(parts.secure))
{
    m_profile.ensureDirectories();
    m_auth = std::make_unique<AuthService>(AppConstants(ServerSettings::load(*m_prefs)), *m_prefs, *m_secure);
    // Both must be given for the chat service to use them; with one missing it is built with its
    // defaults.
    if (parts.clock && parts.timers)
        m_chat = std::make_unique<ChatService>(m_profile.documentsDir(), *parts.clock, *parts.timers);
    else
        m_chat = std::make_unique<ChatService>(m_profile.documentsDir());
    AuthService *auth = m_auth.get();
    ChatService *chat = m_chat.get();
    // The chat service is the connection's context object, so the connection ends with it and the
    // lambda cannot run on a destroyed one.
    connect(auth, &AuthService::changed, chat, [auth, chat] { chat->updateAuth(auth); });
    chat->updateAuth(auth);
    TimerSource *timers = parts.timers;
    // Timers passed in stay the caller's and must outlive this object. Its own are destroyed as a
    // member, after the destructor body has dropped the drafts that use them.
    if (!timers)
        timers = (m_ownTimers = std::make_unique<QtTimerSource>()).get();
    m_drafts = std::make_unique<DraftStore>(*m_chat, *m_prefs, *timers);
}

ClientServices::~ClientServices()
{
    // The drafts write what is still unsaved while the chat service they follow is there. The
    // chat service refers to the session: it goes before it.
    m_drafts.reset();
    m_chat.reset();
    m_auth.reset();
}

std::unique_ptr<ClientServices> ClientServices::forProfile(const Profile &profile,
                                                           const std::optional<ServerSettings> &server)
{
    profile.ensureDirectories();
    auto prefs = std::make_unique<SettingsPreferences>(profile.preferencesFile());
    // Saved before the constructor runs, which loads the server from these same preferences.
    if (server)
        server->save(*prefs);
    Parts parts{profile, std::move(prefs), makeSecureStore(profile)};
    return std::make_unique<ClientServices>(std::move(parts));
}
