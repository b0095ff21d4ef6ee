/*
 * Hashes and checks passwords with Argon2id on two worker threads, shared out in turn among
 * clients. submit refuses a job over a bound or queues it for its client, startNext hands jobs to
 * the pool, and a finished job posts its result back to the hasher's thread, which frees the slot,
 * starts the next job and calls done. The counters and queues have no lock: they are touched only
 * on that thread, so hash and verify must be called there.
 */
#include "password_hasher.h"

#include "secure_random.h"

#include <QMetaObject>
#include <QPointer>

#include <argon2.h>

namespace {
constexpr quint32 saltBytes = 16;
constexpr quint32 hashBytes = 32;
constexpr int workerThreads = 2;
} // namespace

PasswordHasher::PasswordHasher(Params params, int maxPendingJobs, int maxPendingJobsPerClient,
                               QObject *parent)
    : QObject(parent),
      m_params(params),
      m_maxPending(maxPendingJobs),
      m_maxPendingPerClient(maxPendingJobsPerClient)
{
    m_pool.setMaxThreadCount(workerThreads);
    // Made with the present parameters, so verify does the same work for an empty encoded hash as
    // for one made with them.
    m_dummyHash = hashNow(m_params, SecureRandom::bytes(24).toBase64());
}

PasswordHasher::~PasswordHasher()
{
    // Running jobs post to this object, so it waits for them. Jobs still in m_waiting are dropped
    // and their done is not called.
    m_pool.waitForDone();
}

QString PasswordHasher::hashNow(const Params &params, const QByteArray &password)
{
    const QByteArray salt = SecureRandom::bytes(saltBytes);
    const size_t encodedLength = argon2_encodedlen(params.iterations, params.memoryKiB,
                                                   params.parallelism, saltBytes, hashBytes,
                                                   Argon2_id);
    QByteArray encoded(qsizetype(encodedLength), '\0');
    const int rc = argon2id_hash_encoded(params.iterations, params.memoryKiB, params.parallelism,
                                         password.constData(), size_t(password.size()),
                                         salt.constData(), saltBytes, hashBytes, encoded.data(),
                                         encodedLength);
    if (rc != ARGON2_OK)
        return {};
    return QString::fromLatin1(encoded.constData()); // stops at the terminating NUL
}

// The cost parameters and salt are read from encoded, so hashes made with other parameters still
// verify. A malformed one gives false.
bool PasswordHasher::verifyNow(const QString &encoded, const QByteArray &password)
{
    const QByteArray e = encoded.toLatin1();
    return argon2id_verify(e.constData(), password.constData(), size_t(password.size()))
        == ARGON2_OK;
}

template<typename Result>
void PasswordHasher::submit(const QString &client, std::function<Result()> compute,
                            std::function<void(Outcome, Result)> done)
{
    int &ofClient = m_pendingByClient[client];
    if (m_pending >= m_maxPending || ofClient >= m_maxPendingPerClient) {
        if (ofClient == 0)
            m_pendingByClient.remove(client);
        done(Outcome::Busy, Result{});
        return;
    }
    ++m_pending;
    ++ofClient;
    // A client stands in m_turns once while it has jobs waiting, so it joins only when its queue
    // was empty.
    std::deque<std::function<void()>> &queue = m_waiting[client];
    if (queue.empty())
        m_turns.push_back(client);
    // Runs on a worker, then hops back to the event-loop thread; dropped if the hasher is gone.
    queue.push_back([this, client, compute = std::move(compute), done = std::move(done)]() mutable {
        Result result = compute();
        QMetaObject::invokeMethod(
            this,
            [this, client, done = std::move(done), result = std::move(result)] {
                // The slot is freed before done runs, so done may submit another job without this
                // one counting against the bounds.
                --m_running;
                --m_pending;
                if (--m_pendingByClient[client] <= 0)
                    m_pendingByClient.remove(client);
                startNext();
                done(Outcome::Done, result);
            },
            Qt::QueuedConnection);
    });
    startNext();
}

// Takes one job from the client at the front, then sends that client to the back. If one client
// has jobs 3 and 4 waiting and a second has job 1, they start as 3, then the second client's 1,
// then 4.
void PasswordHasher::startNext()
{
    while (m_running < workerThreads && !m_turns.empty()) {
        const QString client = m_turns.front();
        m_turns.pop_front();
        auto it = m_waiting.find(client);
        std::function<void()> job = std::move(it->front());
        it->pop_front();
        if (it->empty())
            m_waiting.erase(it);
        else
            m_turns.push_back(client); // its next job waits for every other client's turn
        ++m_running;
        m_pool.start(std::move(job));
    }
}

// A hash that could not be made also arrives as Outcome::Done, with an empty string.
void PasswordHasher::hash(const QByteArray &password, const QString &client,
                          std::function<void(Outcome, QString)> done)
{
    submit<QString>(client, [params = m_params, password] { return hashNow(params, password); },
                    std::move(done));
}

void PasswordHasher::verify(const QString &encoded, const QByteArray &password, const QString &client,
                            std::function<void(Outcome, bool)> done)
{
    const bool known = !encoded.isEmpty();
    const QString target = known ? encoded : m_dummyHash;
    // verifyNow stands ahead of known: the other way round, && would skip the work for an empty
    // hash and the answer would come sooner.
    submit<bool>(client, [target, known, password] { return verifyNow(target, password) && known; },
                 std::move(done));
}
