/*
 * Runs slow Argon2id work on pool threads and brings each result back to the hasher's own thread.
 * hash and verify first ask admit for a place, then start a job whose result deliver queues back,
 * freeing the place. m_pending has no lock, so both must be called on the hasher's thread.
 */
#include "password_hasher.h"

#include "secure_random.h"

#include <QMetaObject>
#include <QPointer>

#include <argon2.h>

namespace {
constexpr quint32 saltBytes = 16;
constexpr quint32 hashBytes = 32;
} // namespace

PasswordHasher::PasswordHasher(Params params, int maxPendingJobs, QObject *parent)
    : QObject(parent), m_params(params), m_maxPending(maxPendingJobs)
{
    // Bounds memory as well as CPU: with the default 19456 KiB per job, two at once take about 38
    // MiB.
    m_pool.setMaxThreadCount(2);
    // Made with the same parameters as new hashes, so checking against it costs as much.
    m_dummyHash = hashNow(m_params, SecureRandom::bytes(24).toBase64());
}

PasswordHasher::~PasswordHasher()
{
    // Jobs use this, so they must end before the members go. Results still queued are dropped, and
    // their callbacks never run.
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

bool PasswordHasher::verifyNow(const QString &encoded, const QByteArray &password)
{
    const QByteArray e = encoded.toLatin1();
    return argon2id_verify(e.constData(), password.constData(), size_t(password.size()))
        == ARGON2_OK;
}

bool PasswordHasher::admit()
{
    // Counts waiting and running jobs alike: with a limit of 2, a third call is refused until one
    // result has been delivered.
    if (m_pending >= m_maxPending)
        return false;
    ++m_pending;
    return true;
}

template<typename Result>
void PasswordHasher::deliver(std::function<void(Outcome, Result)> done, Result result)
{
    // Runs on a worker: hop back to the event-loop thread; dropped if the hasher is gone.
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(done), result = std::move(result)] {
            // Freed before the callback, so that the callback can start another job even at the
            // limit.
            --m_pending;
            done(Outcome::Done, result);
        },
        Qt::QueuedConnection);
}

void PasswordHasher::hash(const QByteArray &password, std::function<void(Outcome, QString)> done)
{
    if (!admit()) {
        done(Outcome::Busy, {});
        return;
    }
    m_pool.start([this, params = m_params, password, done = std::move(done)]() mutable {
        deliver<QString>(std::move(done), hashNow(params, password));
    });
}

void PasswordHasher::verify(const QString &encoded, const QByteArray &password,
                            std::function<void(Outcome, bool)> done)
{
    if (!admit()) {
        done(Outcome::Busy, false);
        return;
    }
    const bool known = !encoded.isEmpty();
    const QString target = known ? encoded : m_dummyHash;
    m_pool.start([this, target, known, password, done = std::move(done)]() mutable {
        // verifyNow must stand first: with known on the left, && would skip the hashing for an
        // unknown user and the quick answer would reveal it.
        const bool match = verifyNow(target, password) && known;
        deliver<bool>(std::move(done), match);
    });
}
