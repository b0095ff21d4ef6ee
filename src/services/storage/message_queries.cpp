/*
 * Builds the SQL that stores messages and pages through them, and turns result rows back into
 * ChatMessage values. The page queries and the pending query select the same leading columns, so
 * the reader can fetch values by MessageColumn position whichever of them produced the row. Paging
 * begins with a page query; an anchor query then gives the timestamp and rowid of a known message,
 * which are bound into the matching "before" query to get older rows. Each finished statement is
 * built on first use and kept in a function-local static.
 */
#include "services/storage/message_queries.h"

#include "models/chat_message.h"
#include "models/epoch_time.h"
#include "services/storage/sql_connection.h"

#include <QStringList>

#include <array>
#include <vector>

namespace {

// Takes the anchor's timestamp twice, then its rowid. The first condition is a plain range that an
// index on timestamp can use; the second drops the anchor itself and later insertions of the same
// time. With the anchor (1000, 7), the rows (999, 20) and (1000, 5) pass, while (1000, 7) and
// (1000, 9) do not.
const QString beforeAnchor = QStringLiteral(" AND timestamp <= ? AND (timestamp < ? OR rowid < ?)");
const QString newestFirst
    = QStringLiteral(" ORDER BY timestamp DESC, rowid DESC LIMIT %1").arg(MessageQueries::pageSize);

// One direction of a one-to-one conversation, with the rowid as a 14th column; the reverse
// direction leaves out a user's notes to themself, which the first direction has already found.
QString direction(bool reverse, bool before)
{
    return QStringLiteral("SELECT ") + MessageQueries::columns()
        + QStringLiteral(", rowid AS seq FROM messages WHERE from_user = ? AND to_user = ?")
        + (reverse ? QStringLiteral(" AND from_user <> to_user") : QString())
        + (before ? beforeAnchor : QString());
}

// The ORDER BY belongs to the compound select itself, so SQLite merges the two index walks
// (each already in order) and stops after the page, instead of copying both directions into
// a temporary b-tree to sort them.
QString conversation(bool before)
{
    // A compound select can be ordered only by its result columns, hence the alias seq for the
    // rowid. LIMIT applies to the merged rows, so a page holds at most 50 messages in total, not
    // 50 per direction.
    return direction(false, before) + QStringLiteral(" UNION ALL ") + direction(true, before)
        + QStringLiteral(" ORDER BY timestamp DESC, seq DESC LIMIT %1").arg(MessageQueries::pageSize);
}

QString group(bool before)
{
    return QStringLiteral("SELECT ") + MessageQueries::columns()
        + QStringLiteral(" FROM messages WHERE group_id = ?") + (before ? beforeAnchor : QString())
        + newestFirst;
}

// What a column holds when the row is well formed.
enum class Holds { text, textOrNull, integer, integerOrNull };
constexpr Holds holds(MessageColumn column)
{
    switch (column) {
    case MessageColumn::id:
    case MessageColumn::fromUser:
    case MessageColumn::toUser:
        return Holds::text;
    case MessageColumn::timestamp:
        return Holds::integer;
    case MessageColumn::fileSize:
    case MessageColumn::audioDuration:
        return Holds::integerOrNull;
    // A column added to the enum lands here as nullable text unless it gets a case of its own.
    default:
        return Holds::textOrNull;
    }
}
constexpr int columnCount = int(messageColumnNames.size());

bool fits(Holds holds, Sqlite::Query::Kind kind)
{
    switch (holds) {
    case Holds::text:
        return kind == Sqlite::Query::Kind::Text;
    case Holds::textOrNull:
        return kind == Sqlite::Query::Kind::Text || kind == Sqlite::Query::Kind::Null;
    case Holds::integer:
        return kind == Sqlite::Query::Kind::Integer;
    case Holds::integerOrNull:
        return kind == Sqlite::Query::Kind::Integer || kind == Sqlite::Query::Kind::Null;
    }
    return false;
}

// The stored names of an enum's values in UTF-8, made once; a value past them is named anew.
template<typename Enum, QString (*nameOf)(Enum)>
void bindName(Sqlite::Query &query, Enum value, Enum last)
{
    // Each instantiation has its own table, sized by the `last` of its first call, so callers must
    // pass the highest enumerator.
    static const std::vector<QByteArray> names = [last] {
        std::vector<QByteArray> out;
        for (int i = 0; i <= int(last); ++i)
            out.push_back(nameOf(Enum(i)).toUtf8());
        return out;
    }();
    // A negative value converts to a huge size_t, so it takes the fallback too and never indexes
    // outside the table.
    if (std::size_t(value) < names.size())
        query.addUtf8(names[std::size_t(value)]);
    else
        query.add(nameOf(value));
}

template<typename Value>
void bindColumn(Sqlite::Query &query, const Value &value)
{
    query.add(value);
}
// For their exact types this overload and the next are preferred to the template above, which is
// how enums come to be stored by name.
void bindColumn(Sqlite::Query &query, MessageType type)
{
    bindName<MessageType, &messageTypeName>(query, type, MessageType::file);
}
void bindColumn(Sqlite::Query &query, MessageStatus status)
{
    bindName<MessageStatus, &messageStatusName>(query, status, MessageStatus::failed);
}

} // namespace

ChatMessage MessageQueries::MessageReader::read(const Sqlite::Query &row)
{
    // Kinds first: reading a value may convert it and change its kind.
    std::array<bool, columnCount> null{};
    // A row with too few columns skips the loop altogether, and the first kind that does not fit
    // ends it.
    bool wellFormed = row.columnCount() >= columnCount;
    for (int i = 0; wellFormed && i < columnCount; ++i) {
        const Sqlite::Query::Kind kind = row.kind(i);
        wellFormed = fits(holds(MessageColumn(i)), kind);
        null[i] = kind == Sqlite::Query::Kind::Null;
    }
    // Anything unusual takes the general reader, which words the error.
    if (!wellFormed)
        return ChatMessage::fromMap(rowMapOf(row));

    using C = MessageColumn;
    const auto text = [&](C c) {
        const int i = int(c);
        return null[i] ? std::nullopt : std::optional(row.text(i));
    };
    const auto integer = [&](C c) {
        const int i = int(c);
        return null[i] ? std::nullopt : std::optional(row.integer(i));
    };
    const auto sharedOrNull = [&](C c) {
        const int i = int(c);
        return null[i] ? QString() : shared(row, i);
    };
    // Defaults are applied here: null content becomes an empty string, and a type or status name
    // that its lookup does not recognise becomes text or sent.
    return ChatMessage{
        .id = row.text(int(C::id)),
        .from = shared(row, int(C::fromUser)),
        .to = shared(row, int(C::toUser)),
        .groupId = null[int(C::groupId)] ? std::nullopt
                                         : std::optional(shared(row, int(C::groupId))),
        .content = text(C::content).value_or(QStringLiteral("")),
        .type = messageTypeFromName(sharedOrNull(C::msgType)).value_or(MessageType::text),
        .timestamp = fromEpochMs(row.integer(int(C::timestamp))),
        .status = messageStatusFromName(sharedOrNull(C::status)).value_or(MessageStatus::sent),
        .file = MessageFile{
            .fileName = text(C::fileName),
            .fileSize = integer(C::fileSize),
            .fileUrl = text(C::fileUrl),
            .mimeType = text(C::mimeType),
            .audioDuration = integer(C::audioDuration),
        },
    };
}

QString MessageQueries::MessageReader::shared(const Sqlite::Query &row, int column)
{
    // The same bytes decode to the same text (Query::text), so a match is that text.
    const QByteArrayView utf8 = row.utf8(column);
    // A slot not yet filled has null bytes, which compare equal to an empty text; the isNull test
    // keeps such a slot from matching.
    for (const Recent &recent : m_recent)
        if (recent.utf8 == utf8 && !recent.utf8.isNull())
            return recent.text;
    // The slots are reused in a ring, whether or not they matched lately: after eight different
    // texts m_next is back at 0, and the ninth overwrites the first.
    Recent &slot = m_recent[m_next];
    m_next = (m_next + 1) % m_recent.size();
    // The bytes are copied before text() is called, since reading the value may convert what the
    // view points at.
    slot.utf8 = utf8.toByteArray();
    slot.text = row.text(column);
    return slot.text;
}

QString MessageQueries::columns()
{
    QString out;
    for (const QStringView name : messageColumnNames) {
        if (!out.isEmpty())
            out += QStringLiteral(", ");
        out += name;
    }
    return out;
}

const Sqlite::StatementText &MessageQueries::insertStatement()
{
    static const Sqlite::StatementText statement = [] {
        QStringList marks(columnCount, QStringLiteral("?"));
        // OR REPLACE deletes a stored row with the same unique key before inserting, so the
        // message can end up with a different rowid and thus another place among messages of equal
        // time.
        return Sqlite::StatementText(QStringLiteral("INSERT OR REPLACE INTO messages (") + columns()
            + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", "))
            + QStringLiteral(")"));
    }();
    return statement;
}

QString MessageQueries::insert()
{
    return insertStatement().sql();
}

void MessageQueries::insertRow(SqlConnection &connection, const ChatMessage &message)
{
    Sqlite::Query query = connection.query(insertStatement());
    // Values are bound by position alone, so forEachColumn must visit the fields in the order that
    // columns() lists them.
    message.forEachColumn([&query](MessageColumn, const auto &value) { bindColumn(query, value); });
    query.run();
}

QString MessageQueries::conversationPage()
{
    static const QString sql = conversation(false);
    return sql;
}

QString MessageQueries::conversationPageBefore()
{
    static const QString sql = conversation(true);
    return sql;
}

QString MessageQueries::conversationAnchor()
{
    // The outer parentheses matter: AND binds tighter than OR, so without them the id would
    // restrict only the first direction.
    static const QString sql
        = QStringLiteral("SELECT timestamp, rowid AS seq FROM messages WHERE id = ? AND "
                         "((from_user = ? AND to_user = ?) OR (from_user = ? AND to_user = ?))");
    return sql;
}

QString MessageQueries::groupPage()
{
    static const QString sql = group(false);
    return sql;
}

QString MessageQueries::groupPageBefore()
{
    static const QString sql = group(true);
    return sql;
}

QString MessageQueries::groupAnchor()
{
    static const QString sql = QStringLiteral(
        "SELECT timestamp, rowid AS seq FROM messages WHERE id = ? AND group_id = ?");
    return sql;
}

QString MessageQueries::pendingOwn()
{
    // There is no LIMIT, so the whole backlog comes back at once, with equal timestamps in rowid
    // order.
    static const QString sql = QStringLiteral("SELECT ") + columns()
        + QStringLiteral(" FROM messages WHERE from_user = ? AND status = 'sending' "
                         "ORDER BY timestamp ASC, rowid ASC");
    return sql;
}
