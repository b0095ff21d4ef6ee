#include "platform/keychain_secure_store.h"

#include "core/logging.h"
#include "core/profile.h"
#include "platform/store_error.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {

enum class Backend { Undecided, Keychain, Memory };

// What a finished job reported.
struct JobOutcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text; // read jobs only
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Takes ownership of the job, runs it and waits for its end. A running job is never deleted:
// QtKeychain's libsecret backend holds a plain pointer to it until its reply arrives. The job
// is released once it has finished, whatever became of the store in the meantime.
QCoro::Task<JobOutcome> runJob(QKeychain::Job *job)
{
    const std::unique_ptr<QKeychain::Job, DeleteLater> owned(job);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    JobOutcome outcome{job->error(), job->errorString(), {}};
    if (const auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        outcome.text = reader->textData();
    co_return outcome;
}

// The Secret Service answered: it works, whether the entry existed or not.
bool serviceAnswered(const JobOutcome &outcome)
{
    return outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound;
}

} // namespace

struct KeychainSecureStore::State
{
    explicit State(QString name)
        : service(std::move(name))
    {
    }

    // Runs the job for key (taking ownership of it). Returns nothing when the operation is to
    // be applied to memory instead; throws StoreError when a working keychain failed.
    QCoro::Task<std::optional<JobOutcome>> run(QKeychain::Job *job, QString key, const char *action)
    {
        job->setKey(key);
        const JobOutcome outcome = co_await runJob(job);
        if (backend == Backend::Undecided) {
            if (serviceAnswered(outcome))
                backend = Backend::Keychain;
            else
                switchToMemory(outcome.errorString);
        }
        // Also when this job itself succeeded: once the store keeps secrets in memory, every
        // operation goes there so that reads see all writes of the run.
        if (backend == Backend::Memory)
            co_return std::nullopt;
        if (!serviceAnswered(outcome)) {
            throw StoreError(QStringLiteral("Secure store: could not %1 \"%2\": %3")
                                 .arg(QLatin1String(action), key, outcome.errorString)
                                 .toStdString());
        }
        co_return outcome;
    }

    void switchToMemory(const QString &reason)
    {
        backend = Backend::Memory;
        QString line = QStringLiteral(
            "[SecureStore] No Secret Service available; secrets are kept in memory for this run only");
        if (!reason.isEmpty())
            line += QStringLiteral(" (%1)").arg(reason);
        logLine(line);
    }

    const QString service;
    Backend backend = Backend::Undecided;
    MemorySecureStore memory;
};

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_state(std::make_shared<State>(std::move(service)))
{
}

KeychainSecureStore::~KeychainSecureStore() = default;

QString KeychainSecureStore::service() const
{
    return m_state->service;
}

bool KeychainSecureStore::usesMemoryFallback() const
{
    return m_state->backend == Backend::Memory;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    return readIn(m_state, std::move(key));
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    return writeIn(m_state, std::move(key), std::move(value));
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    return removeIn(m_state, std::move(key));
}

// Awaited results are bound to locals before they are tested: g++ 12 miscompiles a co_await
// whose operand holds a new-expression inside an if condition (it resumes a stale handle).
QCoro::Task<std::optional<QString>> KeychainSecureStore::readIn(std::shared_ptr<State> state, QString key)
{
    if (state->backend != Backend::Memory) {
        auto *job = new QKeychain::ReadPasswordJob(state->service);
        const auto outcome = co_await state->run(job, key, "read");
        if (outcome) {
            if (outcome->error == QKeychain::EntryNotFound)
                co_return std::nullopt;
            co_return outcome->text;
        }
    }
    co_return state->memory.get(key);
}

QCoro::Task<> KeychainSecureStore::writeIn(std::shared_ptr<State> state, QString key, QString value)
{
    if (state->backend != Backend::Memory) {
        auto *job = new QKeychain::WritePasswordJob(state->service);
        job->setTextData(value);
        const auto outcome = co_await state->run(job, key, "write");
        if (outcome)
            co_return;
    }
    state->memory.set(key, value);
}

QCoro::Task<> KeychainSecureStore::removeIn(std::shared_ptr<State> state, QString key)
{
    if (state->backend != Backend::Memory) {
        auto *job = new QKeychain::DeletePasswordJob(state->service);
        const auto outcome = co_await state->run(job, key, "remove");
        if (outcome)
            co_return;
    }
    state->memory.erase(key);
}

std::unique_ptr<SecureStore> makeSecureStore(const Profile &profile)
{
    const QString choice = qEnvironmentVariable("OSKEL_SECURE_STORE").trimmed();
    if (choice == QLatin1String("memory")) {
        logLine(QStringLiteral("[SecureStore] OSKEL_SECURE_STORE=memory: secrets are kept in memory for this run only"));
        return std::make_unique<MemorySecureStore>();
    }
    if (!choice.isEmpty() && choice != QLatin1String("keychain")) {
        logLine(QStringLiteral("[SecureStore] Unknown OSKEL_SECURE_STORE value \"%1\" (expected \"memory\" or "
                               "\"keychain\"); using the system keychain")
                    .arg(choice));
    }
    return std::make_unique<KeychainSecureStore>(profile.secureStoreService());
}
