/*
 * Prepares SQL statements, binds values to them and steps through their rows. A Statement owns the
 * compiled sqlite3_stmt and the bytes last bound to it, and outlives its runs. A Query is one run
 * that borrows it: bind, then step() or run(), read columns between steps, and reset on
 * destruction. Text and blob bytes normally reach SQLite without a copy, so the Statement's m_kept
 * must hold them while they are bound. Failed binds and steps end in fail(), which throws Error
 * with the connection's own text.
 */
#include "sqlite/sqlite_query.h"

#include "sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace {

// Numbers the StatementText objects of the whole program from 0. Only distinct numbers matter, not
// their order against other memory, so a relaxed increment is enough.
std::atomic<std::size_t> statementSlots{0};

// An argument binds as NULL the way Qt's SQLite driver decides it: no value, or a null text or
// byte array.
bool isNullArgument(const QVariant &value)
{
    if (value.isNull())
        return true;
    // In Qt 6 QVariant::isNull() does not look into the string or array it holds, so their own
    // null state is asked here: QString() binds as NULL, while a non-null empty string binds as an
    // empty text.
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
    // Multiplying a 16-bit constant by this repeats it in each of the four lanes of a 64-bit word.
    constexpr quint64 lanes = 0x0001000100010001ULL;
    quint64 found = 0;
    for (; i + 4 <= size; i += 4) {
        quint64 word;
        // Copied rather than read through a cast pointer, as the units need not be aligned for a
        // 64-bit read.
        std::memcpy(&word, units + i, sizeof word);
        // A lane is zero exactly where its unit lies in D800..DFFF.
        const quint64 x = (word & (0xF800 * lanes)) ^ (0xD800 * lanes);
        // Sets the top bit of each zero lane. Unit D83D masks to D800, becomes 0 after the XOR,
        // and 0 - 1 = FFFF keeps its top bit; unit 0041 becomes D800, and D7FF & 27FF leaves that
        // bit clear. Lanes are multiples of 0800, so a borrow from the lane below cannot flag a
        // nonzero one.
        found |= (x - lanes) & ~x & (0x8000 * lanes);
    }
    // The last zero to three units, which do not fill a word.
    for (; i < size; ++i)
        found |= (units[i] & 0xF800) == 0xD800;
    return found != 0;
}

bool startsWithByteOrderMark(QStringView text)
{
    // The empty check must come first: front() needs at least one unit.
    return !text.isEmpty() && (text.front() == QChar(0xFEFF) || text.front() == QChar(0xFFFE));
}

} // namespace

namespace Sqlite {

StatementText::StatementText(QString sql)
    : m_sql(std::move(sql))
    , m_slot(statementSlots.fetch_add(1, std::memory_order_relaxed))
{
}

Statement::Statement(sqlite3 *db, const QString &sql)
    : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    // PERSISTENT tells SQLite that the statement will be kept for long and run many times.
    const int status = sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()),
        SQLITE_PREPARE_PERSISTENT, &m_statement, &tail);
    if (status != SQLITE_OK)
        throw Error(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
    // SQLite reports success but gives no statement for a text that is blank or only a comment.
    if (!m_statement)
        throw Error(QStringLiteral("no statement in: ") + sql);
    // The tail is what follows the first statement: "SELECT 1; " passes, "SELECT 1; SELECT 2"
    // throws. The statement is finalized by hand because the destructor does not run when the
    // constructor throws.
    if (tail && !QByteArrayView(tail, utf8.constData() + utf8.size() - tail).trimmed().isEmpty()) {
        sqlite3_finalize(m_statement);
        throw Error(QStringLiteral("Unable to execute multiple statements at a time"));
    }
    m_parameters = sqlite3_bind_parameter_count(m_statement);
    // One entry per parameter; SQLite counts parameters from 1, so parameter n keeps its bytes at
    // n - 1.
    m_kept.resize(std::size_t(m_parameters));
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

Query::~Query()
{
    // Ready for the next run, and its read ended. The bytes bound now live until the next run
    // binds the parameter again: no clearing.
    if (m_statement)
        sqlite3_reset(m_statement->m_statement);
}

// The source gives up its statement, so that its destructor does not reset a run that now belongs
// to the new object.
Query::Query(Query &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
    , m_bound(other.m_bound)
    , m_started(other.m_started)
{
}

// Must follow the failing call directly: SQLite keeps only the text and code of the connection's
// latest call.
void Query::fail() const
{
    throw Error(QString::fromUtf8(sqlite3_errmsg(m_statement->m_db)),
        sqlite3_extended_errcode(m_statement->m_db));
}

void Query::check(int status) const
{
    if (status != SQLITE_OK)
        fail();
}

// The position after the highest one bound so far: with 3 parameters and 2 bound it gives 3, and
// after that it throws.
int Query::next()
{
    if (m_bound >= m_statement->m_parameters)
        throw Error(QStringLiteral("more arguments than the %1 parameters")
                        .arg(m_statement->m_parameters));
    return m_bound + 1;
}

// Records the highest index, not a count: binding 3 and then 1 leaves m_bound at 3. Code that
// binds by index must therefore cover each parameter itself, since a skipped one keeps the binding
// of an earlier run.
int Query::at(int index)
{
    if (index > m_bound)
        m_bound = index;
    return index;
}

Query &Query::bind(int index, QStringView text)
{
    sqlite3_stmt *statement = m_statement->m_statement;
    // Qt's UTF-8 and SQLite's own translation of UTF-16 store two rare texts differently: one
    // with a lone surrogate, and one that begins with a byte order mark, which SQLite drops (and
    // reads the rest big-endian when it is reversed). SQLite translates those.
    if (startsWithByteOrderMark(text) || (hasSurrogate(text) && !text.isValidUtf16())) {
        // TRANSIENT makes SQLite take its own copy, as the caller's view may end before the
        // statement is stepped.
        check(sqlite3_bind_text16(statement, at(index), text.utf16(),
            int(text.size() * qsizetype(sizeof(QChar))), SQLITE_TRANSIENT));
        return *this;
    }
    QByteArray utf8 = text.toUtf8();
    // constData() of an empty array is "", never null: an empty text, not NULL.
    check(sqlite3_bind_text(statement, at(index), utf8.constData(), int(utf8.size()), SQLITE_STATIC));
    // SQLite holds a bare pointer to these bytes (STATIC). Moving the array hands over its buffer
    // without relocating it, so the pointer stays good, and the previous bytes are released only
    // now that nothing is bound to them.
    m_statement->m_kept[std::size_t(index - 1)] = std::move(utf8);
    return *this;
}

void Query::bindKept(int index, const QByteArray &bytes, bool text)
{
    sqlite3_stmt *statement = m_statement->m_statement;
    check(text ? sqlite3_bind_text(statement, at(index), bytes.constData(), int(bytes.size()), SQLITE_STATIC)
               : sqlite3_bind_blob(statement, at(index), bytes.constData(), int(bytes.size()), SQLITE_STATIC));
    // The assignment shares the caller's buffer, so the pointer bound above is the one kept alive.
    // A caller that later changes its array gets a separate buffer.
    m_statement->m_kept[std::size_t(index - 1)] = bytes;
}

Query &Query::bindUtf8(int index, const QByteArray &utf8)
{
    bindKept(index, utf8, true);
    return *this;
}

Query &Query::bindBlob(int index, const QByteArray &bytes)
{
    bindKept(index, bytes, false);
    return *this;
}

// Only a missing value is NULL here: a null QString inside the optional binds as an empty text,
// unlike in the QVariant overload.
Query &Query::bind(int index, const std::optional<QString> &text)
{
    return text ? bind(index, QStringView(*text)) : bindNull(index);
}

Query &Query::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement->m_statement, at(index), value));
    return *this;
}

Query &Query::bind(int index, std::optional<qint64> value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Query &Query::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement->m_statement, at(index), value));
    return *this;
}

Query &Query::bindNull(int index)
{
    check(sqlite3_bind_null(m_statement->m_statement, at(index)));
    return *this;
}

Query &Query::bind(int index, const QVariant &value)
{
    if (isNullArgument(value))
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return bindBlob(index, *static_cast<const QByteArray *>(value.constData()));
    case QMetaType::Int:
    case QMetaType::Bool:
        check(sqlite3_bind_int(m_statement->m_statement, at(index), value.toInt()));
        return *this;
    case QMetaType::Double:
        return bind(index, value.toDouble());
    // Widened to 64 bits because an unsigned value such as 4000000000 does not fit a signed int.
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return bind(index, qint64(value.toLongLong()));
    case QMetaType::QString:
        return bind(index, QStringView(*static_cast<const QString *>(value.constData())));
    default:
        // Other types go in as their text: a ULongLong of 5 is bound as "5".
        return bind(index, QStringView(value.toString()));
    }
}

Query &Query::addAll(const QVariantList &values)
{
    // Checked before the first bind, so a list of the wrong length changes no binding.
    if (values.size() != m_statement->m_parameters)
        throw Error(QStringLiteral("%1 arguments for %2 parameters")
                        .arg(values.size())
                        .arg(m_statement->m_parameters));
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

// Do not call it again after it returned false: SQLite would reset the statement by itself and run
// it once more.
bool Query::step()
{
    // The arguments are checked on the first step only, before SQLite runs anything.
    if (!m_started) {
        if (m_bound != m_statement->m_parameters)
            throw Error(QStringLiteral("%1 arguments for %2 parameters")
                            .arg(m_bound)
                            .arg(m_statement->m_parameters));
        m_started = true;
    }
    const int status = sqlite3_step(m_statement->m_statement);
    if (status == SQLITE_ROW)
        return true;
    if (status != SQLITE_DONE)
        fail();
    return false;
}

int Query::run()
{
    // Rows are stepped over and dropped, so a statement that also returns rows still runs to its
    // end.
    while (step()) {
    }
    // SQLite updates this count for INSERT, UPDATE and DELETE; after another kind of statement it
    // still shows the earlier one.
    return sqlite3_changes(m_statement->m_db);
}

int Query::columnCount() const
{
    return sqlite3_column_count(m_statement->m_statement);
}

QString Query::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement->m_statement, column));
}

Query::Kind Query::kind(int column) const
{
    switch (sqlite3_column_type(m_statement->m_statement, column)) {
    case SQLITE_INTEGER:
        return Kind::Integer;
    case SQLITE_FLOAT:
        return Kind::Float;
    case SQLITE_BLOB:
        return Kind::Blob;
    case SQLITE_NULL:
        return Kind::Null;
    default:
        return Kind::Text;
    }
}

qint64 Query::integer(int column) const
{
    return sqlite3_column_int64(m_statement->m_statement, column);
}

double Query::real(int column) const
{
    return sqlite3_column_double(m_statement->m_statement, column);
}

// The view points into SQLite's memory: it ends with the next step, the reset, or a read of the
// same column that converts it, such as text16().
QByteArrayView Query::utf8(int column) const
{
    sqlite3_stmt *statement = m_statement->m_statement;
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QByteArrayView(bytes ? bytes : "", sqlite3_column_bytes(statement, column));
}

QString Query::text(int column) const
{
    const QByteArrayView utf8 = this->utf8(column);
    // Bytes that are not valid UTF-8 are read again through SQLite, whose replacement of bad bytes
    // can differ from Qt's.
    return utf8.isValidUtf8() ? QString::fromUtf8(utf8) : text16(column);
}

QString Query::text16(int column) const
{
    sqlite3_stmt *statement = m_statement->m_statement;
    const auto *units = static_cast<const QChar *>(sqlite3_column_text16(statement, column));
    // The size comes in bytes and is halved for 2-byte units: 10 bytes make 5 QChars. It is asked
    // after the text16 call, which does the conversion.
    return QString(units, sqlite3_column_bytes16(statement, column) / qsizetype(sizeof(QChar)));
}

QByteArray Query::blob(int column) const
{
    sqlite3_stmt *statement = m_statement->m_statement;
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; kind() tells them
    // apart.
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
    return QByteArray(bytes, sqlite3_column_bytes(statement, column));
}

QVariant Query::value(int column) const
{
    // The kind is asked before any read, because a converting read leaves it undefined.
    switch (kind(column)) {
    case Kind::Integer:
        return qlonglong(integer(column));
    case Kind::Float:
        return real(column);
    case Kind::Blob:
        return blob(column);
    case Kind::Null:
        // A null variant of type QString, which bind() turns back into NULL.
        return QVariant(QMetaType::fromType<QString>());
    case Kind::Text:
        break;
    }
    return text(column);
}

} // namespace Sqlite
