/*
 * Runs statements on one of two backends and folds those issued inside a BatchScope into a shared
 * transaction. Each run() and begin() first passes enter(), which opens or counts the batch inside
 * a scope and commits a leftover one outside it. A batch ends in commitBatch(), reached from the
 * timer, a closing scope, a statement outside the scopes or close(), or in abandonBatch() when its
 * transaction is lost; both then tell the listener.
 */
#include "server_database.h"

#include "postgres_backend.h"
#include "server_log.h"
#include "sqlite_backend.h"

namespace {
// A batch is committed after this many statements even within one turn of the event loop.
constexpr int maxBatchWrites = 500;
} // namespace

ServerDatabase::ServerDatabase()
{
    m_batchTimer.setSingleShot(true);
    // With interval 0 the timer fires once the events already waiting are handled, which is what
    // ends a batch with the turn of the event loop.
    m_batchTimer.setInterval(0);
    QObject::connect(&m_batchTimer, &QTimer::timeout, [this] { commitBatch(); });
}

ServerDatabase::~ServerDatabase()
{
    close();
}

bool ServerDatabase::isPostgresAddress(const QString &where)
{
    return where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
}

bool ServerDatabase::open(const QString &where, QString *error)
{
    if (isPostgresAddress(where))
        m_backend = std::make_unique<PostgresBackend>();
    else
        m_backend = std::make_unique<SqliteBackend>();
    if (m_backend->open(where, error))
        return true;
    m_backend.reset();
    return false;
}

void ServerDatabase::close()
{
    commitBatch();
    m_backend.reset();
}

bool ServerDatabase::lastFailureWasFull() const
{
    return m_backend && m_backend->lastFailure() == SqlFailure::Full;
}

ServerDatabase::BatchScope::~BatchScope()
{
    --m_db.m_scopeDepth;
    // Only the outermost scope checks the count, so one scope that runs 800 statements still
    // commits them together, after the last.
    if (m_db.m_scopeDepth == 0 && m_db.m_batchWrites >= maxBatchWrites)
        m_db.commitBatch();
}

void ServerDatabase::openBatch()
{
    m_batchOpen = m_backend->transaction(SqlBackend::Step::Begin, nullptr);
    m_batchWrites = 0;
    if (m_batchOpen)
        m_batchTimer.start();
}

void ServerDatabase::abandonBatch()
{
    // The flag falls before the listener is called, so a statement the listener runs does not meet
    // the ended batch.
    m_batchOpen = false;
    m_batchTimer.stop();
    // The reason to report is the failure that undid the batch, not the rollback's own.
    const SqlFailure reason = m_backend->lastFailure();
    m_backend->transaction(SqlBackend::Step::Rollback, nullptr);
    m_backend->setLastFailure(reason);
    ++m_failedBatches;
    if (m_batchListener)
        m_batchListener(false);
}

void ServerDatabase::commitBatch()
{
    if (!m_batchOpen)
        return;
    QString error;
    if (!m_backend->transaction(SqlBackend::Step::Commit, &error)) {
        serverLog(QStringLiteral("[DB] Commit failed: ") + error);
        abandonBatch(); // SQLite has already undone a transaction that found the disk full
        return;
    }
    m_batchOpen = false;
    m_batchTimer.stop();
    if (m_batchListener)
        m_batchListener(true);
}

bool ServerDatabase::enter()
{
    if (!m_backend) {
        serverLog(QStringLiteral("[DB] Statement failed: the database is not open"));
        return false;
    }
    if (m_scopeDepth > 0) {
        if (!m_batchOpen)
            openBatch();
        // Reads count too: each statement or begin() in a scope adds one.
        ++m_batchWrites;
    } else if (m_batchOpen) {
        commitBatch();
    }
    return true;
}

template<typename Sql>
bool ServerDatabase::runText(const Sql &sql, Values values, const Visit &visit, Result *result)
{
    if (!enter())
        return false;
    qint64 changes = 0;
    if (m_backend->run(sql, values, visit, &changes)) {
        if (result)
            *result = {changes};
        return true;
    }
    // A failure that leaves the transaction alive keeps the batch and its earlier writes; only a
    // lost one is dropped whole.
    if (m_batchOpen && m_backend->transactionLost())
        abandonBatch();
    return false;
}

bool ServerDatabase::run(const Text &sql, Values values, const Visit &visit, Result *result)
{
    return runText(sql, values, visit, result);
}

bool ServerDatabase::run(const QString &sql, Values values, const Visit &visit, Result *result)
{
    return runText(sql, values, visit, result);
}

bool ServerDatabase::begin()
{
    if (!enter())
        return false;
    // enter() has tried to open the batch by now, and DbTransaction tells this false from a
    // failure by batchOpen().
    if (m_scopeDepth > 0)
        return false; // inside a scope the batch is the transaction
    return m_backend->transaction(SqlBackend::Step::Begin, nullptr);
}

bool ServerDatabase::commit()
{
    return m_backend && m_backend->transaction(SqlBackend::Step::Commit, nullptr);
}

void ServerDatabase::rollback()
{
    if (m_backend)
        m_backend->transaction(SqlBackend::Step::Rollback, nullptr);
}
