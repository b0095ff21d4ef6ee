/*
 * Gives two routes into one SQLite connection that QtSql opens. The statements of exec, select and
 * scalar pass through run(), while eachRow and execDirect call the C API on the handle taken from
 * Qt's driver. Both routes work on the same sqlite3 handle, so a transaction begun on one also
 * covers the other. Each route has its own statement cache keyed by the exact SQL text, and a
 * cached statement is reset after use so that it holds no read open.
 */
#include "services/sql_connection.h"

#include "services/database_error.h"

#include <QAtomicInteger>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

namespace {

QString errorText(const QSqlError &error)
{
    const QString text = error.databaseText();
    return text.isEmpty() ? error.text() : text;
}

// QtSql keeps connection names for the whole process, and adding a name already in use replaces
// the older connection. The counter is atomic because several threads may open connections.
// Relaxed order is enough, since only uniqueness matters: the names run oskel-sqlite-0,
// oskel-sqlite-1 and so on.
QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("oskel-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
}

// The driver's sqlite3 handle; null when the driver is not the SQLite one.
sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant stores the pointer itself, so constData() is the address of a sqlite3* and needs
    // one more dereference. The type name must be checked first, because the cast checks nothing.
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// An argument binds as NULL the way QtSql decides it: no value, or a null text or byte array.
bool isNullArgument(const QVariant &value)
{
    if (value.isNull())
        return true;
    // In Qt 6 a QVariant holding a null QString does not itself count as null, so the held value
    // is asked too. An empty text that is not null stays an empty text.
    switch (value.typeId()) {
    case QMetaType::QString:
        return static_cast<const QString *>(value.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray *>(value.constData())->isNull();
    default:
        return false;
    }
}

// Binds as Qt's SQLite driver does: byte arrays as blobs, whole numbers as integers, doubles
// as reals, anything else as its text.
int bindArgument(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (isNullArgument(value))
        return sqlite3_bind_null(statement, index);
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const auto &bytes = *static_cast<const QByteArray *>(value.constData());
        return sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(statement, index, value.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    // An unsigned int takes the 64-bit call because 4294967295 does not fit the int of
    // sqlite3_bind_int.
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    default: {
        const QString text = value.toString();
        // The length is in bytes, not characters: "abc" gives 6. SQLITE_TRANSIENT makes SQLite
        // copy the text, which is needed because the local string is gone before the statement is
        // stepped.
        return sqlite3_bind_text16(statement, index, text.utf16(),
            int(text.size() * qsizetype(sizeof(QChar))), SQLITE_TRANSIENT);
    }
    }
}

} // namespace

SqlConnection::SqlConnection(const QString &path)
    : m_path(path)
    , m_name(nextConnectionName())
{
    // Thrown before anything is registered with QtSql, so there is nothing to undo. SQLite itself
    // would take an empty name as a temporary database.
    if (path.isEmpty())
        throw DatabaseError(QStringLiteral("no database path (documents directory unknown)"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    const bool opened = m_db.open();
    m_handle = opened ? handleOf(m_db) : nullptr;
    if (!m_handle) {
        const QString text = opened ? QStringLiteral("the SQLite driver gives no sqlite3 handle")
                                    : errorText(m_db.lastError());
        // The destructor does not run when a constructor throws, so the connection is taken down
        // here. m_db must be emptied before removeDatabase, which expects no QSqlDatabase to refer
        // to the name any more.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DatabaseError(QStringLiteral("cannot open %1: %2").arg(path, text));
    }
}

SqlConnection::~SqlConnection()
{
    // The driver cannot close a handle that still has statements of its own.
    m_direct.clear();
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// The returned query belongs to m_statements and is still active. The caller must read what it
// needs and then call finish(), and must not run the same SQL again while reading, since that
// restarts the same query.
QSqlQuery &SqlConnection::run(const QString &sql, const QVariantList &args)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        // Rows are read once from first to last, so the driver need not keep the ones already
        // passed.
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            throw DatabaseError(errorText(query->lastError()));
        // Only a statement that was prepared gets here; after a failure the text is not cached and
        // the next call tries again.
        it = m_statements.emplace(sql, std::move(query)).first;
    }
    QSqlQuery &query = *it->second;
    for (int i = 0; i < args.size(); ++i)
        query.bindValue(i, args.at(i));
    if (!query.exec()) {
        const QString text = errorText(query.lastError());
        query.finish();
        throw DatabaseError(text);
    }
    return query;
}

int SqlConnection::exec(const QString &sql, const QVariantList &args)
{
    QSqlQuery &query = run(sql, args);
    // Must be read before finish(), since an inactive query reports -1.
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

QList<RowMap> SqlConnection::select(const QString &sql, const QVariantList &args)
{
    QSqlQuery &query = run(sql, args);
    QList<RowMap> rows;
    const QSqlRecord record = query.record();
    const int columns = record.count();
    QStringList names;
    names.reserve(columns);
    for (int i = 0; i < columns; ++i)
        names.append(record.fieldName(i));
    while (query.next()) {
        RowMap row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(names.at(i), query.value(i));
        rows.append(std::move(row));
    }
    // next() returns false both at the end and on a failure, and only lastError() tells them
    // apart. On a failure the rows gathered so far are dropped.
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw DatabaseError(errorText(error));
    return rows;
}

QVariant SqlConnection::scalar(const QString &sql, const QVariantList &args)
{
    QSqlQuery &query = run(sql, args);
    QVariant value;
    if (query.next())
        value = query.value(0);
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw DatabaseError(errorText(error));
    return value;
}

void SqlConnection::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

// sqlite3_errmsg describes the latest call on the handle, so this must come before any other
// SQLite call. The text is copied into the exception before unwinding resets the statement.
void SqlConnection::fail() const
{
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_handle)));
}

sqlite3_stmt *SqlConnection::prepared(const QString &sql)
{
    if (const auto it = m_direct.find(sql); it != m_direct.end())
        return it->second.get();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and used often.
    if (sqlite3_prepare_v3(m_handle, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
            &statement, nullptr)
        != SQLITE_OK)
        fail();
    // SQLite reports success but gives no statement for text that is empty or only a comment.
    if (!statement)
        throw DatabaseError(QStringLiteral("no statement in: ") + sql);
    return m_direct.emplace(sql, Statement(statement)).first->second.get();
}

// There is one cached statement for each SQL text, so onRow must not start the same SQL again on
// this connection: that would reset the read in progress.
void SqlConnection::eachRow(const QString &sql, const QVariantList &args,
    const std::function<void(const SqlRow &)> &onRow)
{
    sqlite3_stmt *statement = prepared(sql);
    // Ready for the next use, and its read ended, however the query ends.
    const auto release = qScopeGuard([statement] {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    });
    // SQLite would take an unbound parameter as NULL without complaint, so the counts must match
    // before anything is bound.
    if (args.size() != sqlite3_bind_parameter_count(statement)) {
        throw DatabaseError(QStringLiteral("%1 arguments for %2 parameters")
                                .arg(args.size())
                                .arg(sqlite3_bind_parameter_count(statement)));
    }
    for (int i = 0; i < args.size(); ++i) {
        // SQLite numbers parameters from 1, while the list starts at 0.
        if (bindArgument(statement, i + 1, args.at(i)) != SQLITE_OK)
            fail();
    }
    const SqlRow row(statement);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW)
        onRow(row);
    // Only SQLITE_DONE is a complete read. After another status onRow may already have been given
    // some rows.
    if (status != SQLITE_DONE)
        fail();
}

void SqlConnection::execDirect(const QString &sql, const QVariantList &args)
{
    // Stepping to the end is what carries out the write; rows it may return, as with RETURNING,
    // are ignored.
    eachRow(sql, args, [](const SqlRow &) {});
}
