#pragma once

#include <QHash>
#include <QHostAddress>
#include <QPair>
#include <QString>

#include <functional>

// What LoginThrottle allows; the values come from ServerConfig's login settings.
struct LoginLimits
{
    int perClient;     // failures of one (account, address)
    int perAccount;    // failures of one account from addresses not known to it
    int perAddress;    // failures of one address, whatever the account
    qint64 windowMs;   // a counter without a failure for this long starts again
    qint64 backoffMs;  // the first back-off
    qint64 maxBackoffMs;
    qint64 accountMaxBackoffMs;
    qint64 knownAddressMs; // how long a login makes its address known to the account
};

// Failed logins, counted per (account, address), per account and per address. Once a counter
// has reached its allowance every further failure backs it off for twice as long as the last
// one; a counter without a failure for the window starts again. Attempts still being checked
// count as failures, so that guesses sent side by side cannot slip past the allowance.
//
// The owner of an account under attack from elsewhere is not locked out for long: the account
// counter's back-off is short, and addresses that logged in to the account lately skip it.
class LoginThrottle
{
public:
    LoginThrottle(LoginLimits limits, std::function<qint64()> clock);

    // A client address as counted: IPv4 as is (also mapped into IPv6), IPv6 by its /64 prefix,
    // since one host may hold a whole prefix.
    static QString addressKey(const QHostAddress &address);

    struct Attempt
    {
        QString account;
        QString address;
        bool countsForAccount = false;
        qint64 retryAfterMs = 0; // refused when above 0
        bool refused() const { return retryAfterMs > 0; }
    };
    Attempt begin(const QString &account, const QString &address);
    enum class Outcome { Succeeded, Failed, Abandoned };
    void finish(const Attempt &attempt, Outcome outcome);

private:
    struct Counter
    {
        int failures = 0;
        int pending = 0;
        int strikes = 0;
        qint64 lastFailureMs = 0;
        qint64 blockedUntilMs = 0;
    };
    struct Kind
    {
        int allowed;
        qint64 maxBackoffMs;
    };
    using ClientKey = QPair<QString, QString>;

    qint64 waitFor(const Counter *counter, const Kind &kind, qint64 now) const;
    void settle(Counter &counter, const Kind &kind, bool failed, qint64 now) const;
    bool isKnown(const QString &account, const QString &address, qint64 now) const;
    void sweep(qint64 now);

    LoginLimits m_limits;
    std::function<qint64()> m_clock;
    Kind m_clientKind, m_accountKind, m_addressKind;
    QHash<ClientKey, Counter> m_clients;
    QHash<QString, Counter> m_accounts;
    QHash<QString, Counter> m_addresses;
    QHash<QString, QHash<QString, qint64>> m_known; // account → address → last login
    int m_sinceSweep = 0;
};
