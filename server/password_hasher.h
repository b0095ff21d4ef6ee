#pragma once

#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <deque>
#include <functional>

// Argon2id hashing and verification on a small worker pool. Results come back on the
// event-loop thread by queued invocation. Jobs wait in one queue per client address and are
// started round-robin across the addresses, so a client that floods the server waits behind
// its own jobs, not in front of everyone else's; a job beyond its address's share, or beyond
// the total, reports "busy" at once.
class PasswordHasher : public QObject
{
    Q_OBJECT
public:
    struct Params
    {
        quint32 iterations = 2;
        quint32 memoryKiB = 19 * 1024;
        quint32 parallelism = 1;
    };
    enum class Outcome { Done, Busy };

    PasswordHasher(Params params, int maxPendingJobs, int maxPendingJobsPerClient,
                   QObject *parent = nullptr);
    ~PasswordHasher() override;

    // Produces an encoded "$argon2id$..." string (empty on failure). client names the queue
    // (the client's address).
    void hash(const QByteArray &password, const QString &client,
              std::function<void(Outcome, QString)> done);
    // Verifies against an encoded hash; an empty hash is checked against a dummy one so that
    // unknown users cost the same time as known ones.
    void verify(const QString &encoded, const QByteArray &password, const QString &client,
                std::function<void(Outcome, bool)> done);

    // Synchronous forms, for start-up and tools.
    static QString hashNow(const Params &params, const QByteArray &password);
    static bool verifyNow(const QString &encoded, const QByteArray &password);

private:
    template<typename Result>
    void submit(const QString &client, std::function<Result()> compute,
                std::function<void(Outcome, Result)> done);
    void startNext();

    Params m_params;
    int m_maxPending;
    int m_maxPendingPerClient;
    int m_pending = 0; // waiting and running
    int m_running = 0;
    QHash<QString, int> m_pendingByClient;
    QHash<QString, std::deque<std::function<void()>>> m_waiting;
    std::deque<QString> m_turns; // clients with waiting jobs, next one first
    QString m_dummyHash;
    QThreadPool m_pool;
};
