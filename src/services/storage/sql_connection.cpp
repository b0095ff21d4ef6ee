#include "services/storage/sql_connection.h"

#include "services/storage/database_error.h"

#include <QAtomicInteger>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace {

QString errorText(const QSqlError &error)
{
    const QString text = error.databaseText();
    return text.isEmpty() ? error.text() : text;
}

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
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// An argument binds as NULL the way QtSql decides it: no value, or a null text or byte array.
bool isNullArgument(const QVariant &value)
{
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return static_cast<const QString *>(value.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray *>(value.constData())->isNull();
    default:
        return false;
    }
}

// Whether the text holds any UTF-16 surrogate unit, four units a step.
bool hasSurrogate(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    constexpr quint64 lanes = 0x0001000100010001ULL;
    quint64 found = 0;
    for (; i + 4 <= size; i += 4) {
        quint64 word;
        std::memcpy(&word, units + i, sizeof word);
        // A lane is zero exactly where its unit lies in D800..DFFF.
        const quint64 x = (word & (0xF800 * lanes)) ^ (0xD800 * lanes);
        found |= (x - lanes) & ~x & (0x8000 * lanes);
    }
    for (; i < size; ++i)
        found |= (units[i] & 0xF800) == 0xD800;
    return found != 0;
}

bool startsWithByteOrderMark(QStringView text)
{
    return !text.isEmpty() && (text.front() == QChar(0xFEFF) || text.front() == QChar(0xFFFE));
}

std::atomic<std::size_t> statementSlots{0};

} // namespace

SqlConnection::SqlConnection(const QString &path)
    : m_path(path)
    , m_name(nextConnectionName())
{
    if (path.isEmpty())
        throw DatabaseError(QStringLiteral("no database path (documents directory unknown)"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    const bool opened = m_db.open();
    m_handle = opened ? handleOf(m_db) : nullptr;
    if (!m_handle) {
        const QString text = opened ? QStringLiteral("the SQLite driver gives no sqlite3 handle")
                                    : errorText(m_db.lastError());
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DatabaseError(QStringLiteral("cannot open %1: %2").arg(path, text));
    }
}

SqlConnection::~SqlConnection()
{
    // The driver cannot close a handle that still has statements of its own.
    m_bySlot.clear();
    m_direct.clear();
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QSqlQuery &SqlConnection::run(const QString &sql, const QVariantList &args)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            throw DatabaseError(errorText(query->lastError()));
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

SqlStatementText::SqlStatementText(QString sql)
    : m_sql(std::move(sql))
    , m_slot(statementSlots.fetch_add(1, std::memory_order_relaxed))
{
}

void SqlConnection::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

void SqlConnection::fail() const
{
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_handle)));
}

void SqlConnection::countMismatch(int arguments, int parameters)
{
    throw DatabaseError(
        QStringLiteral("%1 arguments for %2 parameters").arg(arguments).arg(parameters));
}

SqlConnection::Direct &SqlConnection::prepared(const QString &sql)
{
    if (const auto it = m_direct.find(sql); it != m_direct.end())
        return *it->second;
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(m_handle, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
            &statement, nullptr)
        != SQLITE_OK)
        fail();
    if (!statement)
        throw DatabaseError(QStringLiteral("no statement in: ") + sql);
    auto direct = std::make_unique<Direct>();
    direct->statement.reset(statement);
    direct->parameters = sqlite3_bind_parameter_count(statement);
    direct->bytes.resize(std::size_t(direct->parameters));
    return *m_direct.emplace(sql, std::move(direct)).first->second;
}

SqlConnection::Direct &SqlConnection::prepared(const SqlStatementText &statement)
{
    const std::size_t slot = statement.slot();
    if (slot < m_bySlot.size() && m_bySlot[slot])
        return *m_bySlot[slot];
    Direct &direct = prepared(statement.sql());
    if (slot >= m_bySlot.size())
        m_bySlot.resize(slot + 1, nullptr);
    m_bySlot[slot] = &direct;
    return direct;
}

void SqlConnection::step(
    Direct &direct, int bound, const std::function<void(const SqlRow &)> *onRow)
{
    if (bound != direct.parameters)
        countMismatch(bound, direct.parameters);
    sqlite3_stmt *statement = direct.statement.get();
    // Ready for the next use, and its read ended, however the run ends. Every parameter is
    // bound again by the next run, and the bytes bound now live until then: no clearing.
    const auto release = qScopeGuard([statement] { sqlite3_reset(statement); });
    const SqlRow row(statement);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        if (onRow)
            (*onRow)(row);
    }
    if (status != SQLITE_DONE)
        fail();
}

void SqlConnection::eachRow(const QString &sql, const QVariantList &args,
    const std::function<void(const SqlRow &)> &onRow)
{
    Direct &direct = prepared(sql);
    if (args.size() != direct.parameters)
        countMismatch(int(args.size()), direct.parameters);
    SqlBinder binder(*this, direct);
    for (const QVariant &arg : args)
        binder.add(arg);
    step(direct, binder.count(), &onRow);
}

void SqlConnection::execDirect(const QString &sql, const QVariantList &args)
{
    eachRow(sql, args, [](const SqlRow &) {});
}

int SqlBinder::next()
{
    if (m_next > m_direct.parameters)
        throw DatabaseError(
            QStringLiteral("more arguments than the %1 parameters").arg(m_direct.parameters));
    return m_next++;
}

void SqlBinder::check(int status) const
{
    if (status != SQLITE_OK)
        m_connection.fail();
}

void SqlBinder::addText(QStringView text)
{
    const int index = next();
    sqlite3_stmt *statement = m_direct.statement.get();
    // Qt's UTF-8 and SQLite's own translation of UTF-16 (what QtSql binds) store two rare texts
    // differently: one with a lone surrogate, and one that begins with a byte order mark, which
    // SQLite drops (and reads the rest big-endian when it is reversed). SQLite translates those.
    if (startsWithByteOrderMark(text) || (hasSurrogate(text) && !text.isValidUtf16())) {
        check(sqlite3_bind_text16(statement, index, text.utf16(),
            int(text.size() * qsizetype(sizeof(QChar))), SQLITE_TRANSIENT));
        return;
    }
    QByteArray utf8 = text.toUtf8();
    // constData() of an empty array is "", never null: an empty text, not NULL.
    check(sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC));
    m_direct.bytes[std::size_t(index - 1)] = std::move(utf8);
}

void SqlBinder::addKept(const QByteArray &bytes, bool text)
{
    const int index = next();
    sqlite3_stmt *statement = m_direct.statement.get();
    check(text ? sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC)
               : sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC));
    m_direct.bytes[std::size_t(index - 1)] = bytes;
}

void SqlBinder::addUtf8(const QByteArray &utf8)
{
    addKept(utf8, true);
}

void SqlBinder::add(const QString &text)
{
    addText(text);
}

void SqlBinder::add(const std::optional<QString> &text)
{
    if (text)
        addText(*text);
    else
        addNull();
}

void SqlBinder::add(qint64 value)
{
    check(sqlite3_bind_int64(m_direct.statement.get(), next(), value));
}

void SqlBinder::add(std::optional<qint64> value)
{
    if (value)
        add(*value);
    else
        addNull();
}

void SqlBinder::addNull()
{
    check(sqlite3_bind_null(m_direct.statement.get(), next()));
}

void SqlBinder::add(const QVariant &value)
{
    if (isNullArgument(value))
        return addNull();
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return addKept(*static_cast<const QByteArray *>(value.constData()), false);
    case QMetaType::Int:
    case QMetaType::Bool:
        return check(sqlite3_bind_int(m_direct.statement.get(), next(), value.toInt()));
    case QMetaType::Double:
        return check(sqlite3_bind_double(m_direct.statement.get(), next(), value.toDouble()));
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return add(qint64(value.toLongLong()));
    case QMetaType::QString:
        return addText(*static_cast<const QString *>(value.constData()));
    default:
        return addText(value.toString());
    }
}
