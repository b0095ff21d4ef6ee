#include "account_api.h"

#include "api_text.h"
#include "http_frontend.h"
#include "input_rules.h"
#include "json_util.h"
#include "password_hasher.h"
#include "rate_window.h"
#include "relay_hub.h"
#include "user_store.h"

#include <QTcpSocket>

using JsonUtil::Json;

namespace {
// Counted by InputRules::characterCount(), not in UTF-8 bytes. The refusal text in
// ApiText::shortPassword() repeats the 6, so change both together.
constexpr qsizetype minPasswordChars = 6;
constexpr qsizetype maxPasswordChars = 1024;
constexpr qsizetype maxPublicKeyChars = 1024;
constexpr qsizetype maxAvatarChars = 512;

// Reads an optional "public_key": missing or null gives an empty key.
bool readPublicKey(const Json &body, QString *key)
{
    auto it = body.find("public_key");
    if (it == body.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    *key = QString::fromStdString(it->get<std::string>());
    // The key is already filled when this check fails, so a caller must not use it after false.
    return InputRules::isBase64(*key, maxPublicKeyChars);
}

Json userObject(const UserRecord &user, bool online)
{
    return Json{{"id", JsonUtil::str(user.id)},
                {"username", JsonUtil::str(user.username)},
                {"avatar_url", JsonUtil::strOrNull(user.avatarUrl)},
                {"public_key", JsonUtil::strOrNull(user.publicKey)},
                {"online", online},
                {"last_seen", user.lastSeenMs ? Json(*user.lastSeenMs / 1000) : Json()}};
}

QString clientAddress(const ApiRequest &req)
{
    return req.socket ? LoginThrottle::addressKey(req.socket->peerAddress()) : QString();
}
} // namespace

AccountApi::AccountApi(UserStore &users, PasswordHasher &hasher, RelayHub &hub, LoginLimits limits,
                       std::function<qint64()> clock)
    : m_users(users), m_hasher(hasher), m_hub(hub), m_throttle(limits, std::move(clock))
{
}

void AccountApi::install(HttpFrontend &http)
{
    using Access = HttpFrontend::Access;

    http.route("POST", QStringLiteral("/api/register"), Access::Public, [this](const ApiRequest &req) {
        const auto body = req.jsonObject();
        const auto username = body ? JsonUtil::string(*body, "username") : std::nullopt;
        const auto password = body ? JsonUtil::string(*body, "password") : std::nullopt;
        QString publicKey;
        if (!username || !password)
            return req.fail(400, ApiText::badRequest());
        if (!readPublicKey(*body, &publicKey))
            return req.fail(400, ApiText::badPublicKey());
        if (!InputRules::isValidUsername(*username))
            return req.fail(400, ApiText::badUsername());
        const qsizetype chars = InputRules::characterCount(*password);
        if (chars < minPasswordChars)
            return req.fail(400, ApiText::shortPassword());
        if (chars > maxPasswordChars)
            return req.fail(400, ApiText::longPassword());
        if (m_users.byName(*username))
            return req.fail(409, ApiText::nameTaken());
        m_hasher.hash(password->toUtf8(), clientAddress(req), [this, req, name = *username, publicKey](
                                              PasswordHasher::Outcome outcome, QString hash) {
            if (outcome == PasswordHasher::Outcome::Busy)
                return req.fail(503, ApiText::busy());
            if (hash.isEmpty())
                return req.fail(500, ApiText::internalError());
            bool taken = false;
            const auto id = m_users.create(name, hash, publicKey, &taken);
            if (!id && taken)
                return req.fail(409, ApiText::nameTaken()); // taken while the hash was computed
            if (!id)
                return req.fail(503, ApiText::busy()); // the database could not take it (logged)
            const QString token = m_users.issueToken(*id);
            if (token.isEmpty())
                return req.fail(500, ApiText::internalError());
            req.reply(200, Json{{"user_id", JsonUtil::str(*id)},
                                {"username", JsonUtil::str(name)},
                                {"token", JsonUtil::str(token)}});
        });
    });

    http.route("POST", QStringLiteral("/api/login"), Access::Public, [this](const ApiRequest &req) {
        const auto body = req.jsonObject();
        const auto username = body ? JsonUtil::string(*body, "username") : std::nullopt;
        const auto password = body ? JsonUtil::string(*body, "password") : std::nullopt;
        if (!username || !password)
            return req.fail(400, ApiText::badRequest());
        // Names that no account can have share one counter: nobody owns it.
        const QString account = InputRules::isValidUsername(*username) ? *username : QString();
        const LoginThrottle::Attempt attempt = m_throttle.begin(account, clientAddress(req));
        if (attempt.refused())
            return req.fail(429, ApiText::tooManyLogins(), retryAfterHeader(attempt.retryAfterMs));
        // An unknown user is checked against a dummy hash: same answer, similar time.
        const auto user = m_users.byName(*username);
        const QString hash = user ? user->passwordHash : QString();
        const QString userId = user ? user->id : QString();
        m_hasher.verify(hash, password->toUtf8(), attempt.address, [this, req, userId, attempt](
                                                      PasswordHasher::Outcome outcome, bool match) {
            using Result = LoginThrottle::Outcome;
            if (outcome == PasswordHasher::Outcome::Busy) {
                m_throttle.finish(attempt, Result::Abandoned);
                return req.fail(503, ApiText::busy());
            }
            const auto current = match ? m_users.byId(userId) : std::nullopt;
            m_throttle.finish(attempt, current ? Result::Succeeded : Result::Failed);
            if (!current)
                return req.fail(401, ApiText::wrongCredentials());
            const QString token = m_users.issueToken(current->id);
            if (token.isEmpty())
                return req.fail(500, ApiText::internalError());
            Json answer{{"user_id", JsonUtil::str(current->id)},
                        {"username", JsonUtil::str(current->username)},
                        {"token", JsonUtil::str(token)}};
            if (!current->publicKey.isEmpty())
                answer["public_key"] = current->publicKey.toStdString();
            req.reply(200, answer);
        });
    });

    // Ends the session of the token it carries; the account's other tokens stay valid.
    http.route("POST", QStringLiteral("/api/logout"), Access::Authorised, [this](const ApiRequest &req) {
        if (!m_users.revokeToken(HttpReply::bearerToken(req.authorization)))
            return req.fail(500, ApiText::internalError());
        req.reply(200, Json{{"ok", true}});
    });

    http.route("PUT", QStringLiteral("/api/user/public-key"), Access::Authorised,
               [this](const ApiRequest &req) {
                   const auto body = req.jsonObject();
                   const auto key = body ? JsonUtil::string(*body, "public_key") : std::nullopt;
                   if (!key || key->isEmpty() || !InputRules::isBase64(*key, maxPublicKeyChars))
                       return req.fail(400, ApiText::badPublicKey());
                   if (!m_users.setPublicKey(req.userId, *key))
                       return req.fail(500, ApiText::internalError());
                   req.reply(200, Json{{"ok", true}});
               });

    http.route("GET", QStringLiteral("/api/user"), Access::Authorised, [this](const ApiRequest &req) {
        const QString id = req.query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
        const QString name = req.query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
        std::optional<UserRecord> user;
        if (req.query.hasQueryItem(QStringLiteral("id")))
            user = m_users.byId(id);
        else if (req.query.hasQueryItem(QStringLiteral("username")))
            user = m_users.byName(name);
        else
            return req.fail(400, ApiText::badRequest());
        if (!user)
            return req.fail(404, ApiText::noSuchUser());
        req.reply(200, userObject(*user, m_hub.isOnline(user->id)));
    });

    http.route("POST", QStringLiteral("/api/user/avatar"), Access::Authorised,
               [this](const ApiRequest &req) {
                   const auto body = req.jsonObject();
                   const auto url = body ? JsonUtil::string(*body, "avatar_url") : std::nullopt;
                   if (!url || (!url->isEmpty() && !InputRules::isServerPath(*url, maxAvatarChars)))
                       return req.fail(400, ApiText::badAvatar());
                   if (!m_users.setAvatar(req.userId, *url))
                       return req.fail(500, ApiText::internalError());
                   m_hub.avatarChanged(req.userId, *url);
                   req.reply(200, Json{{"ok", true}, {"avatar_url", JsonUtil::str(*url)}});
               });
}
