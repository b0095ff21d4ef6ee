/*
 * Keeps accounts and login tokens in the server database, with values bound to the SQL as
 * parameters. issueToken hands out a token as hex text, and authenticate and revokeToken find its
 * row again by hashing that same text, so the three must agree on its exact form. Issue, renewal,
 * expiry and purge all read the one injected clock, which keeps their stored times comparable.
 */
#include "user_store.h"

#include "secure_random.h"
#include "server_database.h"

#include <algorithm>

namespace {
constexpr int tokenBytes = 32;
constexpr qint64 renewEveryMs = 24LL * 3600 * 1000;
const QString userColumns = QStringLiteral(
    "SELECT id, username, password_hash, public_key, avatar_url, last_seen FROM users ");
// Both texts must stay below userColumns: objects in one source file are initialised in order of
// definition, and these are built from it.
const ServerDatabase::Text userById(userColumns + QStringLiteral("WHERE id = ?"));
const ServerDatabase::Text userByName(userColumns + QStringLiteral("WHERE username = ?"));
} // namespace

UserStore::UserStore(ServerDatabase &db, std::function<qint64()> clock, qint64 tokenLifetimeMs,
                     qint64 tokenMaxAgeMs)
    : m_db(db), m_clock(std::move(clock)), m_tokenLifetimeMs(tokenLifetimeMs), m_tokenMaxAgeMs(tokenMaxAgeMs)
{
}

std::optional<UserRecord> UserStore::fetchOne(const SqlText &sql, const QString &key)
{
    // Stays empty when no row matches the key; byId and byName pass that on unchanged.
    std::optional<UserRecord> found;
    m_db.run(sql, {key}, [&](const ServerDatabase::Row &q) {
        UserRecord &r = found.emplace();
        r.id = q.text(0);
        r.username = q.text(1);
        r.passwordHash = q.text(2);
        // Nullable: NULL reads as a null text.
        r.publicKey = q.text(3);
        r.avatarUrl = q.text(4);
        // A NULL last_seen leaves lastSeenMs unset, so a missing time is not mistaken for 0, the
        // epoch.
        if (!q.isNull(5))
            r.lastSeenMs = q.integer(5);
        return false;
    });
    return found;
}

std::optional<UserRecord> UserStore::byId(const QString &id)
{
    return fetchOne(userById, id);
}

std::optional<UserRecord> UserStore::byName(const QString &username)
{
    return fetchOne(userByName, username);
}

bool UserStore::exists(const QString &id)
{
    bool found = false;
    m_db.run(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {id}, [&](const ServerDatabase::Row &) {
        found = true;
        return false;
    });
    return found;
}

std::optional<QString> UserStore::create(const QString &username, const QString &passwordHash,
                                         const QString &publicKey, bool *taken)
{
    // The flag is set on a taken name but not cleared otherwise, so a caller must start it at
    // false to tell the two failures apart.
    const auto nameTaken = [&] {
        if (taken)
            *taken = true;
        return std::nullopt;
    };
    if (byName(username))
        return nameTaken();
    const QString id = SecureRandom::uuid();
    // An empty public key goes in as NULL, not as an empty text.
    const bool done = m_db.run(
        QStringLiteral("INSERT INTO users (id, username, password_hash, public_key, created_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        {id, username, passwordHash, publicKey.isEmpty() ? nullptr : ServerDatabase::Value(publicKey),
         m_clock()});
    // A failed insert is a name taken meanwhile (by another server on the same database) when
    // the name reads back now; otherwise the database failed.
    if (!done)
        return byName(username) ? nameTaken() : std::nullopt;
    return id;
}

bool UserStore::setPublicKey(const QString &userId, const QString &publicKey)
{
    return m_db.run(QStringLiteral("UPDATE users SET public_key = ? WHERE id = ?"), {publicKey, userId});
}

bool UserStore::setAvatar(const QString &userId, const QString &avatarUrl)
{
    return m_db.run(QStringLiteral("UPDATE users SET avatar_url = ? WHERE id = ?"),
                    {avatarUrl.isEmpty() ? nullptr : ServerDatabase::Value(avatarUrl), userId});
}

void UserStore::setLastSeen(const QString &userId, qint64 ms)
{
    m_db.run(QStringLiteral("UPDATE users SET last_seen = ? WHERE id = ?"), {ms, userId});
}

QString UserStore::issueToken(const QString &userId)
{
    // toHex gives 64 lowercase digits for the 32 bytes, the form isWellFormedToken accepts.
    const QByteArray token = SecureRandom::bytes(tokenBytes).toHex();
    const qint64 now = m_clock();
    // The shorter limit sets the first expiry: a lifetime of 30 days with a maximum age of 7
    // expires after 7.
    const bool done = m_db.run(
        QStringLiteral("INSERT INTO tokens (token_hash, user_id, created_at, expires_at, renewed_at)"
                       " VALUES (?, ?, ?, ?, ?)"),
        {SecureRandom::sha256Hex(token), userId, now, now + std::min(m_tokenLifetimeMs, m_tokenMaxAgeMs), now});
    return done ? QString::fromLatin1(token) : QString();
}

bool UserStore::isWellFormedToken(const QByteArray &token)
{
    // Two hex digits per byte. Uppercase is refused below because the hash is taken over the text,
    // so "AB" and "ab" would name different rows.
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
    // Malformed input is turned away before it costs a hash or a query.
    if (!isWellFormedToken(token))
        return std::nullopt;
    const QString hash = SecureRandom::sha256Hex(token);
    std::optional<QString> userId;
    qint64 expiresAt = 0;
    qint64 renewedAt = 0;
    // Creation time plus the maximum age; noMaxAge is a quarter of the qint64 range, so the sum
    // has room and does not overflow.
    qint64 endOfLife = 0;
    m_db.run(QStringLiteral("SELECT user_id, expires_at, renewed_at, created_at FROM tokens WHERE token_hash = ?"),
             {hash}, [&](const ServerDatabase::Row &q) {
                 userId = q.text(0);
                 expiresAt = q.integer(1);
                 renewedAt = q.integer(2);
                 // Checked here as well as folded into expires_at: tokens written before the cap
                 // existed.
                 endOfLife = q.integer(3) + m_tokenMaxAgeMs;
                 return false;
             });
    if (!userId)
        return std::nullopt;
    const qint64 now = m_clock();
    // A token is already dead at the exact millisecond of its expiry, matching the <= in
    // purgeExpiredTokens.
    if (now >= expiresAt || now >= endOfLife)
        return std::nullopt;
    // Spares a write on most requests: 23 hours after the last renewal nothing is stored, at 25
    // hours the expiry moves to now plus the lifetime. A lifetime of 24 hours or less runs out
    // before any renewal falls due.
    if (now - renewedAt >= renewEveryMs) {
        // A renewal never carries the token past its end of life, so the purge finds it then.
        m_db.run(QStringLiteral("UPDATE tokens SET expires_at = ?, renewed_at = ? WHERE token_hash = ?"),
                 {std::min(now + m_tokenLifetimeMs, endOfLife), now, hash});
    }
    return userId;
}

bool UserStore::revokeToken(const QByteArray &token)
{
    return m_db.run(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"), {SecureRandom::sha256Hex(token)});
}

void UserStore::purgeExpiredTokens()
{
    m_db.run(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {m_clock()});
}
