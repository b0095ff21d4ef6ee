#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>

// Argon2id hashing and verification on a small worker pool. Results come back on the
// event-loop thread by queued invocation; a job dropped because the pool is full reports
// "busy" at once.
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

    PasswordHasher(Params params, int maxPendingJobs, QObject *parent = nullptr);
    ~PasswordHasher() override;

    // Produces an encoded "$argon2id$..." string (empty on failure).
    void hash(const QByteArray &password, std::function<void(Outcome, QString)> done);
    // Verifies against an encoded hash; an empty hash is checked against a dummy one so that
    // unknown users cost the same time as known ones.
    void verify(const QString &encoded, const QByteArray &password,
                std::function<void(Outcome, bool)> done);

    // Synchronous forms, for start-up and tools.
    static QString hashNow(const Params &params, const QByteArray &password);
    static bool verifyNow(const QString &encoded, const QByteArray &password);

private:
    bool admit();
    template<typename Result>
    void deliver(std::function<void(Outcome, Result)> done, Result result);

    Params m_params;
    int m_maxPending;
    int m_pending = 0;
    QString m_dummyHash;
    QThreadPool m_pool;
};
