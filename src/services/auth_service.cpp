/*
 * Keeps the user's login session: id, name and token in memory, with the id and name also in the
 * preferences and the token in the secure store. The constructor starts restoring a saved session;
 * login and registration talk to the server and end in saveAuth, which replaces the session, and
 * logout clears it. The service may be destroyed during any co_await, so coroutines that use
 * members afterwards hold a Lifetime guard and check it first. Login and registration return
 * nullopt on success and a text for the user otherwise.
 */
#include "services/auth_service.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "models/session_user.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QPointer>
#include <QUrl>

namespace {
const QString kUserIdKey = QStringLiteral("user_id");
const QString kUsernameKey = QStringLiteral("username");
// An entry of the secure store, while the two names above belong to the preferences. Renaming any
// of them would make saved sessions unfindable.
const QString kTokenKey = QStringLiteral("token");
// Also the answer when a response cannot be used or this service ends during a wait, not only when
// the connection fails.
const QString kCannotConnect = QStringLiteral("无法连接服务器");

// Throws instead of returning a default, so an incomplete answer cannot become a session with an
// empty id or token.
QString requireString(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is missing or not a text");
    return QString::fromStdString(it->get<std::string>());
}

// The "error" text of a refusal, or the fallback when the body carries none. Throws when the
// body is not JSON at all (that counts as no server).
QString refusalText(const HttpResponse &response, const QString &fallback)
{
    const auto body = response.json();
    // {"error":"name taken"} gives "name taken"; {"error":5} or a list gives the fallback.
    if (body.is_object()) {
        const auto it = body.find("error");
        if (it != body.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    return fallback;
}

// Bodies are built outside the coroutines: g++ 12 miscompiles braced JSON initialisers there.
nlohmann::ordered_json credentials(const QString &username, const QString &password)
{
    nlohmann::ordered_json body;
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    return body;
}

nlohmann::ordered_json publicKeyBody(const QString &key)
{
    nlohmann::ordered_json body;
    body["public_key"] = key.toStdString();
    return body;
}

// Without a token there is no Authorization header at all, as login and registration need.
HttpClient::Headers jsonHeaders(const std::optional<QString> &token = std::nullopt)
{
    HttpClient::Headers headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    if (token)
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    return headers;
}
} // namespace

AuthService::AuthService(AppConstants constants, PreferencesStore &prefs, SecureStore &secure, QObject *parent)
    : QObject(parent)
    , m_constants(std::move(constants))
    , m_prefs(prefs)
    , m_secure(secure)
    , m_e2e(prefs, secure)
    , m_http(m_nam)
    , m_logoutHttp(m_logoutNam)
{
    // The logout request has a network manager of its own, so this limit does not touch other
    // requests, and an unresponsive server cannot hold up logout indefinitely.
    m_logoutNam.setTransferTimeout(kLogoutRequestTimeoutMs);
    // Not awaited: the coroutine starts here and finishes later, so the session state is settled
    // only once restored() is emitted.
    loadSaved();
}

AuthService::~AuthService()
{
    // Look-ups and logins still running end now (their callers get no user or an error); the
    // coroutines stop at their next step without touching this service.
    m_lifetime.end();
    // The lifetime has to end before the clients close, so that a coroutine woken by closing
    // already finds its guard false. Blocked signals keep listeners from hearing from an object
    // being destroyed.
    blockSignals(true);
    m_http.close();
    m_logoutHttp.close();
}

HttpClient::Headers AuthService::authHeaders() const
{
    return jsonHeaders(m_token);
}

QCoro::Task<> AuthService::loadSaved()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    std::optional<QString> token;
    try {
        token = co_await m_secure.read(kTokenKey);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Restore error: ") + errorText(e));
    }
    if (!alive)
        co_return;
    // Read only after the guard check, since the wait for the secure store may have outlasted this
    // service.
    m_userId = m_prefs.value(kUserIdKey);
    m_username = m_prefs.value(kUsernameKey);
    m_token = token;
    // Both halves are needed: a user id whose token could not be read does not count as logged in.
    m_isLoggedIn = m_userId.has_value() && m_token.has_value();
    if (m_isLoggedIn) {
        setSessionUserId(*m_userId);
        // A failure here is only logged; the restored session stays logged in.
        try {
            co_await m_e2e.init();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("Restore error: ") + errorText(e));
        }
        if (!alive)
            co_return;
    }
    // Reached even when reading the token or preparing the keys failed, so whoever waits for
    // restored() is not left waiting.
    m_restored = true;
    emit changed();
    emit restored();
}

QCoro::Task<> AuthService::saveAuth(nlohmann::ordered_json response)
{
    if (!response.is_object())
        throw std::runtime_error("response is not a JSON object");
    // All three fields are read before any member changes, so an incomplete response throws and
    // leaves the current session as it was.
    const QString userId = requireString(response, "user_id");
    const QString username = requireString(response, "username");
    const QString token = requireString(response, "token");

    m_userId = userId;
    m_username = username;
    m_token = token;
    m_isLoggedIn = true;
    setSessionUserId(userId);

    const Lifetime::Guard alive = m_lifetime.guard();
    m_prefs.setValue(kUserIdKey, userId);
    m_prefs.setValue(kUsernameKey, username);
    // The session in memory is already replaced at this point, so authHeaders uses the new token
    // while the write is still pending.
    co_await m_secure.write(kTokenKey, token);
    if (alive)
        emit changed();
}

// Catches its own failures so that logout continues whatever the server does. The token is taken
// by value, and no member is used after the wait, so no guard is needed.
QCoro::Task<> AuthService::revokeOnServer(QString token)
{
    try {
        const HttpResponse response = co_await m_logoutHttp.post(
            m_constants.apiUrl() + QStringLiteral("/logout"), jsonHeaders(token), QByteArrayLiteral("{}"));
        if (response.status != 200)
            logLine(QStringLiteral("Server logout refused: HTTP %1").arg(response.status));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Server logout failed: ") + errorText(e));
    }
}

QCoro::Task<> AuthService::logout()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The server forgets the token first, so that a copy of it left anywhere is worth nothing;
    // whatever becomes of that request, the session here ends right after it.
    if (m_token && m_constants.server().isConfigured()) {
        co_await revokeOnServer(*m_token);
        if (!alive)
            co_return;
    }
    // Trouble with the stored entries is logged and does not stop the session in memory from being
    // cleared below.
    try {
        m_prefs.remove(kUserIdKey);
        m_prefs.remove(kUsernameKey);
        co_await m_secure.remove(kTokenKey);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Logout error: ") + errorText(e));
    }
    if (!alive)
        co_return;
    m_userId.reset();
    m_username.reset();
    m_token.reset();
    m_isLoggedIn = false;
    m_e2e.clearSessionKeys();
    emit changed();
}

QCoro::Task<std::optional<QString>> AuthService::login(QString username, QString password)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        const HttpResponse response = co_await m_http.post(
            m_constants.apiUrl() + QStringLiteral("/login"), jsonHeaders(),
            HttpClient::jsonBody(credentials(username, password)));
        if (!alive)
            co_return kCannotConnect;
        if (response.status != 200)
            co_return refusalText(response, QStringLiteral("登录失败"));

        const auto body = response.jsonObject();
        // Taken out early because the key upload needs it before saveAuth has set m_token; a body
        // without a token also fails here, before any key work.
        const QString token = requireString(body, "token");
        co_await m_e2e.init();
        if (!alive)
            co_return kCannotConnect;
        const QString ownKey = co_await m_e2e.getPublicKeyBase64();
        if (!alive)
            co_return kCannotConnect;

        const auto serverKey = body.find("public_key");
        // A missing or non-text "public_key" counts as different, so an account without a key on
        // the server gets this device's key.
        const bool sameKey = serverKey != body.end() && serverKey->is_string()
            && QString::fromStdString(serverKey->get<std::string>()) == ownKey;
        if (!sameKey) {
            // Comes before saveAuth, so an exception during the upload leaves the session
            // unchanged. The token is passed explicitly, as authHeaders would still use the old
            // one.
            co_await m_http.put(m_constants.apiUrl() + QStringLiteral("/user/public-key"),
                                jsonHeaders(token), HttpClient::jsonBody(publicKeyBody(ownKey)));
            if (!alive)
                co_return kCannotConnect;
        }
        co_await saveAuth(body);
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Login error: ") + errorText(e));
        co_return kCannotConnect;
    }
}

QCoro::Task<std::optional<QString>> AuthService::registerUser(QString username, QString password)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        // The key pair is prepared before the account is requested: if that fails, nothing has
        // been sent. The public key travels in the registration itself, so no separate upload
        // follows as in login.
        co_await m_e2e.init();
        if (!alive)
            co_return kCannotConnect;
        const QString ownKey = co_await m_e2e.getPublicKeyBase64();
        if (!alive)
            co_return kCannotConnect;
        nlohmann::ordered_json request = credentials(username, password);
        request["public_key"] = ownKey.toStdString();
        const HttpResponse response = co_await m_http.post(
            m_constants.apiUrl() + QStringLiteral("/register"), jsonHeaders(), HttpClient::jsonBody(request));
        if (!alive)
            co_return kCannotConnect;
        if (response.status != 200)
            co_return refusalText(response, QStringLiteral("注册失败"));
        co_await saveAuth(response.jsonObject());
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Register error: ") + errorText(e));
        co_return kCannotConnect;
    }
}

QCoro::Task<std::optional<ChatUser>> AuthService::findUser(std::optional<QString> id,
                                                           std::optional<QString> username)
{
    if (!m_lifetime.alive())
        co_return std::nullopt; // asked by a caller woken while this service goes away
    try {
        // The id wins when both are given. Encoding keeps special characters inside the value: the
        // name "a b&c" becomes "username=a%20b%26c".
        const QString query = id ? QStringLiteral("id=") + QString::fromLatin1(QUrl::toPercentEncoding(*id))
                                 : QStringLiteral("username=")
                + QString::fromLatin1(QUrl::toPercentEncoding(username.value_or(QString())));
        const HttpResponse response =
            co_await m_http.get(m_constants.apiUrl() + QStringLiteral("/user?") + query, authHeaders());
        // Any other status gives the same result as a failed request, so callers cannot tell an
        // unknown user from an error. Only the local response is used after the wait, which is why
        // no guard is held.
        if (response.status != 200)
            co_return std::nullopt;
        co_return ChatUser::fromJson(response.jsonObject());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Find user error: ") + errorText(e));
        co_return std::nullopt;
    }
}
