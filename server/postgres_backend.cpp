/*
 * Runs the server's SQL over one synchronous libpq connection. Statements go through runCached,
 * which makes sure of the connection, prepares the text on first use, binds the values as text and
 * hands rows to the visitor before the result is freed. open() has to come first: it connects and
 * migrates the schema. A failed statement goes through failed(), which returns the text and also
 * sets lastFailure(). The statement names are shared state: connected() empties them after a
 * reset, because the new session knows none of them.
 */
#include "postgres_backend.h"

#include "server_log.h"
#include "server_schema.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

namespace {
// pg_advisory_xact_lock's key for the schema's migration: any number no other program on the
// database uses ("oskl" in ASCII).
constexpr qint64 migrationLockKey = 0x6f736b6c;

// A PGresult stays allocated until PQclear, so the unique_ptr frees it on every return path.
struct ResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Borrows the result: usable only while the Result that owns the rows lives, which in runCached
// means during the visit.
class Row final : public SqlRow
{
public:
    Row(const PGresult *result, int row) : m_result(result), m_row(row) {}
    int columnCount() const override { return PQnfields(m_result); }
    bool isNull(int column) const override { return PQgetisnull(m_result, m_row, column) != 0; }
    qint64 integer(int column) const override
    {
        // libpq gives an empty string for NULL, so a NULL column reads as 0 here; isNull() tells
        // the two apart.
        return std::strtoll(PQgetvalue(m_result, m_row, column), nullptr, 10);
    }
    // The view points into the result, so a visitor that keeps the bytes has to copy them.
    QByteArrayView utf8(int column) const override
    {
        return QByteArrayView(PQgetvalue(m_result, m_row, column), PQgetlength(m_result, m_row, column));
    }

private:
    const PGresult *m_result;
    int m_row;
};

// libpq gives a null result the status PGRES_FATAL_ERROR, so null counts as failed and needs no
// check of its own.
bool succeeded(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The values as libpq's text parameters (NULL for NULL), kept in `texts` for the run.
std::vector<const char *> parameters(SqlValues values, std::vector<QByteArray> &texts)
{
    texts.reserve(values.size());
    std::vector<const char *> out;
    out.reserve(values.size());
    for (const SqlValue &value : values) {
        if (const QStringView *text = value.text())
            texts.push_back(text->toUtf8());
        else if (const std::string_view *utf8 = value.utf8())
            texts.emplace_back(utf8->data(), qsizetype(utf8->size())); // libpq wants it ended by NUL
        else if (const qint64 *number = value.number())
            texts.push_back(QByteArray::number(*number));
        else {
            // NULL adds nothing to `texts`, so the two vectors can differ in length; `out` is the
            // one that matches the placeholders.
            out.push_back(nullptr);
            continue;
        }
        out.push_back(texts.back().constData());
    }
    return out;
}
} // namespace

PostgresBackend::PostgresBackend() = default;

PostgresBackend::~PostgresBackend()
{
    // A connection that failed to open is still an object that has to be finished.
    if (m_conn)
        PQfinish(m_conn);
}

QString PostgresBackend::numberedPlaceholders(const QString &sql)
{
    QString out;
    out.reserve(sql.size() + 8);
    QChar quote;
    int n = 0;
    for (const QChar c : sql) {
        // A doubled quote closes the literal and opens it again, which leaves the state right: "a
        // = ? AND b = 'it''s ?' AND c = ?" gets $1 for a and $2 for c, and keeps the quoted mark.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'?') {
            out += u'$' + QString::number(++n);
            continue;
        }
        out += c;
    }
    return out;
}

bool PostgresBackend::open(const QString &where, QString *error)
{
    m_conn = PQconnectdb(where.toUtf8().constData());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        *error = QStringLiteral("cannot connect to the database: ")
            + QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        return false;
    }
    // "relation already exists, skipping" and the like are not the log's business.
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    return migrate(error);
}

bool PostgresBackend::execute(const QString &where, const QString &sql, QString *error)
{
    PostgresBackend db;
    // Owned by `db`, whose destructor closes it on each return below, a failed connect included.
    db.m_conn = PQconnectdb(where.toUtf8().constData());
    if (PQstatus(db.m_conn) != CONNECTION_OK) {
        *error = QString::fromUtf8(PQerrorMessage(db.m_conn)).trimmed();
        return false;
    }
    PQsetNoticeProcessor(db.m_conn, [](void *, const char *) {}, nullptr);
    return db.exec(sql.toUtf8().constData(), error);
}

bool PostgresBackend::exec(const char *sql, QString *error)
{
    const Result result(PQexec(m_conn, sql));
    if (succeeded(result.get()))
        return true;
    // Called even when the caller wants no text, because it also records lastFailure().
    const QString text = failed(result.get());
    if (error)
        *error = text;
    return false;
}

bool PostgresBackend::migrate(QString *error)
{
    // Runs one statement and names it in the error. The two-argument arg() fills both places at
    // once, so a "%2" inside the SQL is left alone.
    const auto step = [&](const QString &sql) {
        QString why;
        if (exec(sql.toUtf8().constData(), &why))
            return true;
        *error = QStringLiteral("database step failed (%1): %2").arg(sql, why);
        return false;
    };
    if (!step(QStringLiteral("BEGIN")))
        return false;
    // Held until the transaction ends: a second instance waits here, then finds the tables.
    int version = -1;
    // The lock is taken before the version is read, so no other instance can migrate between this
    // read and the commit. COALESCE makes an empty table version 0; a version still at -1 means
    // that no row arrived.
    const bool read = step(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(migrationLockKey))
        && step(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        && run(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version"), {},
               [&](const SqlRow &row) {
                   version = int(row.integer(0));
                   return false;
               }, nullptr);
    if (!read || version < 0) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot read the schema version");
        exec("ROLLBACK", nullptr);
        return false;
    }
    if (version > ServerSchema::version) {
        *error = QStringLiteral("the database has schema version %1, newer than this server's %2")
                     .arg(version)
                     .arg(ServerSchema::version);
        exec("ROLLBACK", nullptr);
        return false;
    }
    QStringList steps = ServerSchema::postgresSteps(version);
    // Replacing the row keeps the table at one row, and doing it in the transaction of the steps
    // means that both are kept or neither is.
    if (version < ServerSchema::version) {
        steps << QStringLiteral("DELETE FROM schema_version")
              << QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(ServerSchema::version);
    }
    for (const QString &sql : steps) {
        if (!step(sql)) {
            exec("ROLLBACK", nullptr);
            return false;
        }
    }
    return step(QStringLiteral("COMMIT"));
}

bool PostgresBackend::connected()
{
    if (!m_conn)
        return false;
    if (PQstatus(m_conn) == CONNECTION_OK)
        return true;
    PQreset(m_conn);
    // Emptied in place, since runCached holds a reference to one of these names while it calls
    // this.
    for (QByteArray &name : m_bySlot)
        name.clear();
    for (auto &entry : m_byText)
        entry.second.clear();
    const bool back = PQstatus(m_conn) == CONNECTION_OK;
    serverLog(back ? QStringLiteral("[DB] Connected to the database again")
                   : QStringLiteral("[DB] The database cannot be reached: ")
                + QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    return back;
}

QString PostgresBackend::failed(const PGresult *result)
{
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // 53100 is PostgreSQL's disk_full. A failure without a SQLSTATE, such as a dropped connection,
    // counts as Other.
    setLastFailure(state && std::string_view(state) == "53100" ? SqlFailure::Full : SqlFailure::Other);
    const char *text = result ? PQresultErrorMessage(result) : "";
    return QString::fromUtf8(*text ? text : PQerrorMessage(m_conn)).trimmed();
}

bool PostgresBackend::transactionLost() const
{
    // INERROR is a block in which a statement failed; libpq reports UNKNOWN when the connection is
    // bad, and the transaction has gone with it.
    const PGTransactionStatusType status = m_conn ? PQtransactionStatus(m_conn) : PQTRANS_UNKNOWN;
    return status == PQTRANS_INERROR || status == PQTRANS_UNKNOWN;
}

QByteArray PostgresBackend::prepared(QByteArray &name, const QString &sql)
{
    if (!name.isEmpty())
        return name;
    // The counter runs on across reconnects, so a name is not used twice.
    const QByteArray candidate = "s" + QByteArray::number(++m_prepared);
    // No parameter types are given: the server infers each from its place in the statement.
    const Result result(PQprepare(m_conn, candidate.constData(), numberedPlaceholders(sql).toUtf8().constData(), 0,
                                  nullptr));
    if (!succeeded(result.get())) {
        serverLog(QStringLiteral("[DB] Prepare failed: ") + failed(result.get()));
        return {};
    }
    // Set only on success, so a text that failed is prepared again on its next run.
    name = candidate;
    return name;
}

bool PostgresBackend::run(const SqlText &sql, SqlValues values, const SqlVisit &visit, qint64 *changes)
{
    // Grown before the reference is taken, as resizing may move the names.
    if (m_bySlot.size() <= sql.slot())
        m_bySlot.resize(sql.slot() + 1);
    return runCached(m_bySlot[sql.slot()], sql.postgres(), values, visit, changes);
}

bool PostgresBackend::run(const QString &sql, SqlValues values, const SqlVisit &visit, qint64 *changes)
{
    return runCached(m_byText[sql], sql, values, visit, changes);
}

bool PostgresBackend::lostWhileIdle(bool wasIdle) const
{
    return wasIdle && PQstatus(m_conn) == CONNECTION_BAD;
}

bool PostgresBackend::runCached(QByteArray &name, const QString &sql, SqlValues values, const SqlVisit &visit,
                                qint64 *changes)
{
    std::vector<QByteArray> texts;
    const std::vector<const char *> params = parameters(values, texts);
    Result result;
    for (int attempt = 0; attempt < 2 && !result; ++attempt) {
        if (!connected())
            return false;
        // Read before the statement, because a lost connection no longer tells whether a
        // transaction was open. Inside one, the earlier statements are gone too, and repeating
        // just this one would apply it without them.
        const bool idle = PQtransactionStatus(m_conn) == PQTRANS_IDLE;
        if (prepared(name, sql).isEmpty()) {
            // On the second attempt this ends the loop with a null result, which the check after
            // it treats as a failure.
            if (lostWhileIdle(idle))
                continue;
            return false;
        }
        result.reset(PQexecPrepared(m_conn, name.constData(), int(params.size()), params.data(), nullptr, nullptr, 0));
        // Only the first loss is retried: clearing `result` keeps the loop going, while a second
        // failure stays in it to be logged.
        if (!succeeded(result.get()) && lostWhileIdle(idle) && attempt == 0) {
            serverLog(QStringLiteral("[DB] The connection was lost: ") + failed(result.get()));
            result.reset();
        }
    }
    if (!succeeded(result.get())) {
        serverLog(QStringLiteral("[DB] Statement failed: ") + failed(result.get()));
        return false;
    }
    if (visit) {
        const int rows = PQntuples(result.get());
        for (int i = 0; i < rows; ++i) {
            if (!visit(Row(result.get(), i)))
                break;
        }
    }
    // PQcmdTuples is empty for a command without a row count, which gives 0; for a SELECT it is
    // the number of rows, even if the visitor stopped early.
    if (changes)
        *changes = std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
    return true;
}

bool PostgresBackend::transaction(Step step, QString *error)
{
    if (!connected())
        return false;
    const char *sql = step == Step::Begin ? "BEGIN" : step == Step::Commit ? "COMMIT" : "ROLLBACK";
    const Result result(PQexec(m_conn, sql));
    if (!succeeded(result.get())) {
        const QString text = failed(result.get());
        if (error)
            *error = text;
        return false;
    }
    // A COMMIT of a transaction that a failure aborted answers "ROLLBACK": nothing was kept.
    if (step == Step::Commit && std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
        // The server reported no error here, so failed() would have nothing to read and the kind
        // is set directly.
        setLastFailure(SqlFailure::Other);
        if (error)
            *error = QStringLiteral("the transaction was undone by a failure inside it");
        return false;
    }
    return true;
}
