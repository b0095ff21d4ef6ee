#include "services/message_queries.h"

namespace {

const QString beforeAnchor = QStringLiteral(" AND timestamp <= ? AND (timestamp < ? OR rowid < ?)");
const QString newestFirst
    = QStringLiteral(" ORDER BY timestamp DESC, rowid DESC LIMIT %1").arg(MessageQueries::pageSize);

// One direction of a one-to-one conversation; the reverse direction leaves out a user's notes
// to themself, which the first direction has already found.
QString direction(bool reverse, bool before)
{
    return QStringLiteral("SELECT * FROM (SELECT rowid AS seq, ") + MessageQueries::columns()
        + QStringLiteral(" FROM messages WHERE from_user = ? AND to_user = ?")
        + (reverse ? QStringLiteral(" AND from_user <> to_user") : QString())
        + (before ? beforeAnchor : QString()) + newestFirst + u')';
}

QString conversation(bool before)
{
    return QStringLiteral("SELECT ") + MessageQueries::columns() + QStringLiteral(" FROM (")
        + direction(false, before) + QStringLiteral(" UNION ALL ") + direction(true, before)
        + QStringLiteral(") ORDER BY timestamp DESC, seq DESC LIMIT %1")
              .arg(MessageQueries::pageSize);
}

QString group(bool before)
{
    return QStringLiteral("SELECT ") + MessageQueries::columns()
        + QStringLiteral(" FROM messages WHERE group_id = ?") + (before ? beforeAnchor : QString())
        + newestFirst;
}

} // namespace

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
    static const QString sql = QStringLiteral("SELECT ") + columns()
        + QStringLiteral(" FROM messages WHERE from_user = ? AND status IN ('sending', 'failed') "
                         "ORDER BY timestamp ASC, rowid ASC");
    return sql;
}
