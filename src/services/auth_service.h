#pragma once

#include "core/app_constants.h"
#include "models/chat_user.h"
#include "services/crypto/encryption_service.h"
#include "services/net/http_client.h"
#include "services/lifetime.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>

#include <nlohmann/json.hpp>

#include <optional>

class PreferencesStore;
class SecureStore;

// The account session of the one user of this client: who is logged in and the bearer token.
// It survives restarts (user id and name in the preferences, the token in the secure store),
// performs login, registration and user look-ups over the server's HTTP API, and owns the
// installation's end-to-end encryption keys.
class AuthService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY changed)
    Q_PROPERTY(QString userId READ userIdText NOTIFY changed)
    Q_PROPERTY(QString username READ usernameText NOTIFY changed)

public:
    // Starts restoring the stored session at once; `restored()` and `changed()` follow when the
    // restore has finished.
    AuthService(AppConstants constants, PreferencesStore &prefs, SecureStore &secure,
                QObject *parent = nullptr);
    ~AuthService() override;

    const std::optional<QString> &userId() const { return m_userId; }
    const std::optional<QString> &username() const { return m_username; }
    const std::optional<QString> &token() const { return m_token; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    bool isRestored() const { return m_restored; }
    E2EEncryption &e2e() { return m_e2e; }
    const AppConstants &constants() const { return m_constants; }

    // "Content-Type": "application/json" and, while a token is held, "Authorization".
    HttpClient::Headers authHeaders() const;

    // Each returns no value on success, otherwise the text to show the user.
    QCoro::Task<std::optional<QString>> login(QString username, QString password);
    QCoro::Task<std::optional<QString>> registerUser(QString username, QString password);
    // Asks the server to revoke the token (waiting kLogoutRequestTimeoutMs at most, whatever
    // the server does), then forgets the session here.
    QCoro::Task<> logout();
    static constexpr int kLogoutRequestTimeoutMs = 3000;

    // By id when one is given, otherwise by user name. No value when there is no such user or
    // the look-up failed.
    QCoro::Task<std::optional<ChatUser>> findUser(std::optional<QString> id,
                                                  std::optional<QString> username = std::nullopt);

    QCoro::Task<> saveAuth(nlohmann::ordered_json response);

signals:
    void changed();
    void restored();

private:
    QCoro::Task<> loadSaved();
    QCoro::Task<> revokeOnServer(QString token);
    QString userIdText() const { return m_userId.value_or(QString()); }
    QString usernameText() const { return m_username.value_or(QString()); }

    AppConstants m_constants;
    PreferencesStore &m_prefs;
    SecureStore &m_secure;
    E2EEncryption m_e2e;
    QNetworkAccessManager m_nam;
    HttpClient m_http;
    QNetworkAccessManager m_logoutNam; // with the logout's short timeout
    HttpClient m_logoutHttp;

    std::optional<QString> m_userId;
    std::optional<QString> m_username;
    std::optional<QString> m_token;
    bool m_isLoggedIn = false;
    bool m_restored = false;
    Lifetime m_lifetime;
};
