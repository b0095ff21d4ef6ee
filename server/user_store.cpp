#include "user_store.h"

#include "secure_random.h"
#include "server_database.h"

#include <algorithm>

namespace {
constexpr int tokenBytes = 32;
constexpr qint64 renewEveryMs = 24LL * 3600 * 1000;
const QString userColumns = QStringLiteral(
    "SELECT id, username, password_hash, public_key, avatar_url, last_seen FROM users ");
} // namespace

UserStore::UserStore(ServerDatabase &db, std::function<qint64()> clock, qint64 tokenLifetimeMs,
                     qint64 tokenMaxAgeMs)
    : m_db(db), m_clock(std::move(clock)), m_tokenLifetimeMs(tokenLifetimeMs), m_tokenMaxAgeMs(tokenMaxAgeMs)
{
}

std::optional<UserRecord> UserStore::fetchOne(const QString &sql, const QString &key)
{
    QSqlQuery &q = m_db.run(sql, {key});
    if (!q.isActive() || !q.next())
        return std::nullopt;
    UserRecord r;
    r.id = q.value(0).toString();
    r.username = q.value(1).toString();
    r.passwordHash = q.value(2).toString();
    r.publicKey = q.value(3).toString();
    r.avatarUrl = q.value(4).toString();
    if (!q.value(5).isNull())
        r.lastSeenMs = q.value(5).toLongLong();
    q.finish();
    return r;
}

std::optional<UserRecord> UserStore::byId(const QString &id)
{
    return fetchOne(userColumns + QStringLiteral("WHERE id = ?"), id);
}

std::optional<UserRecord> UserStore::byName(const QString &username)
{
    return fetchOne(userColumns + QStringLiteral("WHERE username = ?"), username);
}

bool UserStore::exists(const QString &id)
{
    QSqlQuery &q = m_db.run(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id});
    const bool found = q.isActive() && q.next();
    q.finish();
    return found;
}

std::optional<QString> UserStore::create(const QString &username, const QString &passwordHash,
                                         const QString &publicKey)
{
    if (byName(username))
        return std::nullopt;
    const QString id = SecureRandom::uuid();
    const bool done = m_db.ok(
        QStringLiteral("INSERT INTO users (id, username, password_hash, public_key, created_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        {id, username, passwordHash, publicKey.isEmpty() ? QVariant() : QVariant(publicKey),
         m_clock()});
    if (!done)
        return std::nullopt;
    return id;
}

bool UserStore::setPublicKey(const QString &userId, const QString &publicKey)
{
    return m_db.ok(QStringLiteral("UPDATE users SET public_key = ? WHERE id = ?"),
                   {publicKey, userId});
}

bool UserStore::setAvatar(const QString &userId, const QString &avatarUrl)
{
    return m_db.ok(QStringLiteral("UPDATE users SET avatar_url = ? WHERE id = ?"),
                   {avatarUrl.isEmpty() ? QVariant() : QVariant(avatarUrl), userId});
}

void UserStore::setLastSeen(const QString &userId, qint64 ms)
{
    m_db.ok(QStringLiteral("UPDATE users SET last_seen = ? WHERE id = ?"), {ms, userId});
}

QString UserStore::issueToken(const QString &userId)
{
    const QByteArray token = SecureRandom::bytes(tokenBytes).toHex();
    const qint64 now = m_clock();
    const bool done = m_db.ok(
        QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, expires_at, renewed_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        {SecureRandom::sha256Hex(token), userId, now, now + std::min(m_tokenLifetimeMs, m_tokenMaxAgeMs), now});
    return done ? QString::fromLatin1(token) : QString();
}

bool UserStore::isWellFormedToken(const QByteArray &token)
{
    if (token.size() != tokenBytes * 2)
        return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::optional<QString> UserStore::authenticate(const QByteArray &token)
{
    if (!isWellFormedToken(token))
        return std::nullopt;
    const QString hash = SecureRandom::sha256Hex(token);
    QSqlQuery &q = m_db.run(
        QStringLiteral("SELECT user_id, expires_at, renewed_at, created_at FROM tokens WHERE token_hash = ?"),
        {hash});
    if (!q.isActive() || !q.next())
        return std::nullopt;
    const QString userId = q.value(0).toString();
    const qint64 expiresAt = q.value(1).toLongLong();
    const qint64 renewedAt = q.value(2).toLongLong();
    // Checked here as well as folded into expires_at: tokens written before the cap existed.
    const qint64 endOfLife = q.value(3).toLongLong() + m_tokenMaxAgeMs;
    q.finish();
    const qint64 now = m_clock();
    if (now >= expiresAt || now >= endOfLife)
        return std::nullopt;
    if (now - renewedAt >= renewEveryMs) {
        // A renewal never carries the token past its end of life, so the purge finds it then.
        m_db.ok(QStringLiteral("UPDATE tokens SET expires_at = ?, renewed_at = ? WHERE token_hash = ?"),
                {std::min(now + m_tokenLifetimeMs, endOfLife), now, hash});
    }
    return userId;
}

bool UserStore::revokeToken(const QByteArray &token)
{
    return m_db.ok(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"),
                   {SecureRandom::sha256Hex(token)});
}

void UserStore::purgeExpiredTokens()
{
    m_db.ok(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {m_clock()});
}
