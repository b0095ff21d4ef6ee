#pragma once

#include <QString>

#include <functional>
#include <limits>
#include <optional>

class ServerDatabase;
class SqlText;

struct UserRecord
{
    QString id;
    QString username;
    QString passwordHash;
    QString publicKey;   // empty: none
    QString avatarUrl;   // empty: none
    std::optional<qint64> lastSeenMs;
};

// Accounts and bearer tokens. Tokens are 32 random bytes handed out once in hex; only their
// SHA-256 is stored. A token lives tokenLifetimeMs from its last renewal (use renews it at most
// once a day) and never longer than tokenMaxAgeMs from its issue; a revoked token is gone.
class UserStore
{
public:
    static constexpr qint64 noMaxAge = std::numeric_limits<qint64>::max() / 4;
    UserStore(ServerDatabase &db, std::function<qint64()> clock, qint64 tokenLifetimeMs,
              qint64 tokenMaxAgeMs = noMaxAge);

    std::optional<UserRecord> byId(const QString &id);
    std::optional<UserRecord> byName(const QString &username);
    bool exists(const QString &id);

    // Returns the new user's id, or nothing when the name is taken (*taken is then set) or the
    // database could not take the account (unreachable, full).
    std::optional<QString> create(const QString &username, const QString &passwordHash,
                                  const QString &publicKey, bool *taken = nullptr);
    bool setPublicKey(const QString &userId, const QString &publicKey);
    bool setAvatar(const QString &userId, const QString &avatarUrl);
    void setLastSeen(const QString &userId, qint64 ms);

    QString issueToken(const QString &userId);                      // empty on failure
    std::optional<QString> authenticate(const QByteArray &token);   // the token's user id
    bool revokeToken(const QByteArray &token);                      // false when the write failed
    void purgeExpiredTokens();

    static bool isWellFormedToken(const QByteArray &token);

private:
    std::optional<UserRecord> fetchOne(const SqlText &sql, const QString &key);

    ServerDatabase &m_db;
    std::function<qint64()> m_clock;
    qint64 m_tokenLifetimeMs;
    qint64 m_tokenMaxAgeMs;
};
