#include "services/message_queries.h"

#include "models/chat_message.h"
#include "models/epoch_time.h"
#include "services/sql_row.h"

#include <array>

namespace {

// Keeps rows strictly older than the anchor in (timestamp, rowid) order. With anchor (1000, 7),
// rows (1000, 5) and (999, 20) pass, while (1000, 7) and (1000, 9) do not. The first condition
// follows from the second but gives the index a plain upper bound on timestamp.
const QString beforeAnchor = QStringLiteral(" AND timestamp <= ? AND (timestamp < ? OR rowid < ?)");
const QString newestFirst
    = QStringLiteral(" ORDER BY timestamp DESC, rowid DESC LIMIT %1").arg(MessageQueries::pageSize);

// One direction of a one-to-one conversation, with the rowid as a 14th column; the reverse
// direction leaves out a user's notes to themself, which the first direction has already found.
QString direction(bool reverse, bool before)
{
    // UNION ALL keeps duplicates, so without the from_user <> to_user test a note to oneself would
    // come back twice and take two places of the page.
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
    // A compound select can be ordered only by its result columns, hence the rowid selected as
    // seq. The LIMIT covers the merged result, not each direction.
    return direction(false, before) + QStringLiteral(" UNION ALL ") + direction(true, before)
        + QStringLiteral(" ORDER BY timestamp DESC, seq DESC LIMIT %1").arg(MessageQueries::pageSize);
}

QString group(bool before)
{
    return QStringLiteral("SELECT ") + MessageQueries::columns()
        + QStringLiteral(" FROM messages WHERE group_id = ?") + (before ? beforeAnchor : QString())
        + newestFirst;
}

// What each of the 13 columns holds when the row is well formed, in table order.
enum class Holds { text, textOrNull, integer, integerOrNull };
constexpr std::array<Holds, 13> messageColumns{Holds::text, Holds::text, Holds::text,
    Holds::textOrNull, Holds::textOrNull, Holds::textOrNull, Holds::integer, Holds::textOrNull,
    Holds::textOrNull, Holds::integerOrNull, Holds::textOrNull, Holds::textOrNull,
    Holds::integerOrNull};

bool fits(Holds holds, SqlRow::Kind kind)
{
    switch (holds) {
    case Holds::text:
        return kind == SqlRow::Kind::Text;
    case Holds::textOrNull:
        return kind == SqlRow::Kind::Text || kind == SqlRow::Kind::Null;
    case Holds::integer:
        return kind == SqlRow::Kind::Integer;
    case Holds::integerOrNull:
        return kind == SqlRow::Kind::Integer || kind == SqlRow::Kind::Null;
    }
    return false;
}

} // namespace

ChatMessage MessageQueries::MessageReader::read(const SqlRow &row)
{
    // Kinds first: reading a value may convert it and change its kind.
    std::array<bool, messageColumns.size()> null{};
    bool wellFormed = row.count() >= int(messageColumns.size());
    for (int i = 0; wellFormed && i < int(messageColumns.size()); ++i) {
        const SqlRow::Kind kind = row.kind(i);
        wellFormed = fits(messageColumns[i], kind);
        null[i] = kind == SqlRow::Kind::Null;
    }
    // Anything unusual takes the general reader, which words the error.
    if (!wellFormed)
        return ChatMessage::fromMap(row.toRowMap());

    const auto text = [&](int i) { return null[i] ? std::nullopt : std::optional(row.text(i)); };
    const auto integer = [&](int i) {
        return null[i] ? std::nullopt : std::optional(row.integer(i));
    };
    return ChatMessage{
        .id = row.text(0),
        .from = shared(row, 1),
        .to = shared(row, 2),
        .groupId = null[3] ? std::nullopt : std::optional(shared(row, 3)),
        .content = text(4).value_or(QStringLiteral("")),
        .type = messageTypeFromName(null[5] ? QString() : shared(row, 5)).value_or(MessageType::text),
        .timestamp = fromEpochMs(row.integer(6)),
        .status = messageStatusFromName(null[7] ? QString() : shared(row, 7))
                      .value_or(MessageStatus::sent),
        .fileName = text(8),
        .fileSize = integer(9),
        .fileUrl = text(10),
        .mimeType = text(11),
        .audioDuration = integer(12),
    };
}

QString MessageQueries::MessageReader::shared(const SqlRow &row, int column)
{
    // The same bytes decode to the same text (SqlRow::text), so a match is that text.
    const QByteArrayView utf8 = row.utf8(column);
    // An unused slot holds a null array, which compares equal to empty bytes; the isNull test
    // keeps it from matching an empty column.
    for (const Recent &recent : m_recent)
        if (recent.utf8 == utf8 && !recent.utf8.isNull())
            return recent.text;
    // Slots are replaced in turn, whether or not they were matched lately: after slot 7 comes slot
    // 0.
    Recent &slot = m_recent[m_next];
    m_next = (m_next + 1) % m_recent.size();
    slot.utf8 = utf8.toByteArray();
    slot.text = row.text(column);
    return slot.text;
}

QString MessageQueries::columns()
{
    return QStringLiteral("id, from_user, to_user, group_id, content, msg_type, timestamp, status, "
                          "file_name, file_size, file_url, mime_type, audio_duration");
}

QString MessageQueries::insert()
{
    static const QString sql = QStringLiteral("INSERT OR REPLACE INTO messages (") + columns()
        + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return sql;
}

QString MessageQueries::conversationPage()
{
    static const QString sql = conversation(false);
    return sql;
}

QString MessageQueries::conversationPageBefore()
{
    // Both directions carry their own copy of the anchor condition, so its three values are bound
    // twice.
    static const QString sql = conversation(true);
    return sql;
}

QString MessageQueries::conversationAnchor()
{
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
    // The two status literals must match what messageStatusName gives, since insertRow stores
    // those names. There is no LIMIT: the result holds all pending messages.
    static const QString sql = QStringLiteral("SELECT ") + columns()
        + QStringLiteral(" FROM messages WHERE from_user = ? AND status IN ('sending', 'failed') "
                         "ORDER BY timestamp ASC, rowid ASC");
    return sql;
}
