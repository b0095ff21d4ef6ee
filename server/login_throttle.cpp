/*
 * Decides how long a login attempt must wait and records how it ended. begin() consults the
 * counters that apply and, if none blocks, marks the attempt pending in each; finish() releases
 * those marks and turns a failure into back-off. Every admitted attempt therefore needs one
 * finish() with the Attempt that begin() returned, or its mark goes on counting as a failure.
 * Nothing here locks, so calls must not overlap.
 */
#include "login_throttle.h"

#include <algorithm>

namespace {
constexpr int sweepEvery = 1024;        // attempts between two sweeps of forgotten counters
constexpr int maxKnownAddresses = 16;   // per account; the least recent one goes
constexpr int maxStrikes = 62;          // more doublings than any back-off needs
constexpr qint64 checkingRetryMs = 1000; // answer while an earlier attempt is still being checked
} // namespace

LoginThrottle::LoginThrottle(LoginLimits limits, std::function<qint64()> clock)
    : m_limits(limits),
      m_clock(std::move(clock)),
      m_clientKind{std::max(1, limits.perClient), limits.maxBackoffMs},
      m_accountKind{std::max(1, limits.perAccount), std::min(limits.maxBackoffMs, limits.accountMaxBackoffMs)},
      m_addressKind{std::max(1, limits.perAddress), limits.maxBackoffMs}
{
}

QString LoginThrottle::addressKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

qint64 LoginThrottle::waitFor(const Counter *counter, const Kind &kind, qint64 now) const
{
    if (!counter)
        return 0;
    if (now < counter->blockedUntilMs)
        return counter->blockedUntilMs - now;
    // Quiet time runs from the end of a block if that is later, so a long back-off does not use up
    // the window.
    const qint64 quietSince = std::max(counter->lastFailureMs, counter->blockedUntilMs);
    const int failures = now - quietSince >= m_limits.windowMs ? 0 : counter->failures;
    // Failures alone do not refuse here. With 5 allowed, 3 failures and 2 pending make the next
    // attempt wait; with 5 failures, an expired block and nothing pending, one attempt gets
    // through and a second beside it waits.
    if (counter->pending > 0 && failures + counter->pending >= kind.allowed)
        return checkingRetryMs;
    return 0;
}

void LoginThrottle::settle(Counter &counter, const Kind &kind, bool failed, qint64 now) const
{
    // Held at zero because a success removes the client counter while attempts beside it may be
    // pending; their finish() then starts from a fresh one.
    counter.pending = std::max(0, counter.pending - 1);
    if (!failed)
        return;
    if (now - std::max(counter.lastFailureMs, counter.blockedUntilMs) >= m_limits.windowMs) {
        counter.failures = 0;
        counter.strikes = 0;
    }
    ++counter.failures;
    counter.lastFailureMs = now;
    if (counter.failures < kind.allowed)
        return;
    qint64 backoff = m_limits.backoffMs;
    // With a first back-off of 1000 ms, strikes of 0, 1 and 2 give 1000, 2000 and 4000 ms;
    // doubling ends at the ceiling, however many strikes there are.
    for (int i = 0; i < counter.strikes && backoff < kind.maxBackoffMs; ++i)
        backoff *= 2;
    backoff = std::min(backoff, kind.maxBackoffMs);
    // Attempts admitted together can fail one after another, and a later one must not shorten the
    // block already set.
    counter.blockedUntilMs = std::max(counter.blockedUntilMs, now + backoff);
    counter.strikes = std::min(counter.strikes + 1, maxStrikes);
}

bool LoginThrottle::isKnown(const QString &account, const QString &address, qint64 now) const
{
    const auto it = m_known.constFind(account);
    if (it == m_known.constEnd())
        return false;
    const auto at = it->constFind(address);
    return at != it->constEnd() && now - *at < m_limits.knownAddressMs;
}

LoginThrottle::Attempt LoginThrottle::begin(const QString &account, const QString &address)
{
    const qint64 now = m_clock();
    if (++m_sinceSweep >= sweepEvery)
        sweep(now);
    // Whether the account counter applies is fixed here, so finish() releases the same counters
    // even if the address has become known meanwhile.
    Attempt attempt{account, address, !isKnown(account, address, now), 0};
    const ClientKey client{account, address};
    // Looks up without inserting, so a refused attempt leaves no new counter behind.
    const auto find = [](auto &map, const auto &key) {
        const auto it = map.constFind(key);
        return it == map.constEnd() ? nullptr : &*it;
    };
    qint64 wait = std::max(waitFor(find(m_clients, client), m_clientKind, now),
                           waitFor(find(m_addresses, address), m_addressKind, now));
    if (attempt.countsForAccount)
        wait = std::max(wait, waitFor(find(m_accounts, account), m_accountKind, now));
    if (wait > 0) {
        attempt.retryAfterMs = wait;
        return attempt;
    }
    ++m_clients[client].pending;
    ++m_addresses[address].pending;
    if (attempt.countsForAccount)
        ++m_accounts[account].pending;
    return attempt;
}

void LoginThrottle::finish(const Attempt &attempt, Outcome outcome)
{
    // A refused attempt was never marked pending; settling it would release another attempt's
    // mark.
    if (attempt.refused())
        return;
    const qint64 now = m_clock();
    const bool failed = outcome == Outcome::Failed;
    const ClientKey client{attempt.account, attempt.address};
    settle(m_clients[client], m_clientKind, failed, now);
    settle(m_addresses[attempt.address], m_addressKind, failed, now);
    if (attempt.countsForAccount)
        settle(m_accounts[attempt.account], m_accountKind, failed, now);
    if (outcome != Outcome::Succeeded)
        return;
    // The account and address counters keep their failures, so logging in to one account does not
    // wipe out guesses made at others from the same address.
    m_clients.remove(client); // its owner: the mistakes before are forgiven
    QHash<QString, qint64> &known = m_known[attempt.account];
    known.insert(attempt.address, now);
    if (known.size() > maxKnownAddresses) {
        // The iterators compare by value, here the login time, so the smallest is the oldest.
        const auto oldest = std::min_element(known.begin(), known.end());
        known.erase(oldest);
    }
}

void LoginThrottle::sweep(qint64 now)
{
    m_sinceSweep = 0;
    const auto forgotten = [&](const Counter &c) {
        return c.pending == 0 && now - std::max(c.lastFailureMs, c.blockedUntilMs) >= m_limits.windowMs;
    };
    m_clients.removeIf([&](const auto &it) { return forgotten(it.value()); });
    m_accounts.removeIf([&](const auto &it) { return forgotten(it.value()); });
    m_addresses.removeIf([&](const auto &it) { return forgotten(it.value()); });
    for (auto it = m_known.begin(); it != m_known.end();) {
        it->removeIf([&](const auto &at) { return now - at.value() >= m_limits.knownAddressMs; });
        it = it->isEmpty() ? m_known.erase(it) : std::next(it);
    }
}
