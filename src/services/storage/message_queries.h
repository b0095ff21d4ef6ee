#pragma once

#include <QByteArray>
#include <QString>

#include <array>

class SqlConnection;
struct ChatMessage;
namespace Sqlite {
class Query;
class StatementText;
} // namespace Sqlite

// The statements that read and write "messages". A page is read newest first by walking the
// composite indexes (from_user, to_user, timestamp) and (group_id, timestamp) backwards: each
// direction of a one-to-one conversation is one walk, and the two are merged in order with
// UNION ALL (the conversation queries give the rowid as a 14th column, "seq"). Ties in time are
// broken by rowid (insertion order).
namespace MessageQueries {

constexpr int pageSize = 50;

// The 13 columns in table order (messageColumnNames).
QString columns();
// INSERT OR REPLACE of the 13 columns. Arguments: the row's values in order.
QString insert();
const Sqlite::StatementText &insertStatement();
// Runs the insert for the message, its fields bound straight in column order.
void insertRow(SqlConnection &connection, const ChatMessage &message);

// Arguments: own id, peer id, peer id, own id. Newest first.
QString conversationPage();
// Arguments: own id, peer id, t, t, seq, peer id, own id, t, t, seq, where (t, seq) is the
// anchor's timestamp and rowid. Newest first.
QString conversationPageBefore();
// The anchor's timestamp and rowid when it belongs to the conversation.
// Arguments: message id, own id, peer id, peer id, own id.
QString conversationAnchor();

// Arguments: group id. Newest first.
QString groupPage();
// Arguments: group id, t, t, seq. Newest first.
QString groupPageBefore();
// Arguments: message id, group id.
QString groupAnchor();

// The sender's messages still sending or failed, oldest first. Argument: own id.
QString pendingOwn();

// Reads rows of the queries above (the 13 columns in table order, then possibly the order
// key, which is not read) as messages: for each row the same message, or the same RecordError,
// that ChatMessage::fromMap gives for the row as SqlConnection::select reads it. Texts that repeat from row to row (the user ids of a
// conversation, a group id) are decoded once and then shared by the messages, so use one
// reader for every row of a load.
class MessageReader
{
public:
    ChatMessage read(const Sqlite::Query &row);

private:
    // The text of the column, shared with earlier rows that held the same bytes.
    QString shared(const Sqlite::Query &row, int column);

    struct Recent
    {
        QByteArray utf8;
        QString text;
    };
    std::array<Recent, 8> m_recent;
    std::size_t m_next = 0; // the slot to replace next
};

} // namespace MessageQueries
