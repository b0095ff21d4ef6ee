#pragma once

#include <QString>

class SqlRow;
struct ChatMessage;

// The statements that read and write "messages". A page is read newest first by walking the
// composite indexes (from_user, to_user, timestamp) and (group_id, timestamp) backwards: each
// direction of a one-to-one conversation is one bounded walk, and the two are merged with
// UNION ALL. Ties in time are broken by rowid (insertion order).
namespace MessageQueries {

constexpr int pageSize = 50;

// The 13 columns in table order.
QString columns();
// INSERT OR REPLACE of the 13 columns. Arguments: the row's values in order.
QString insert();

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

// A row of the queries above (the 13 columns in table order, read with
// SqlConnection::eachRow) as a message: the same message, or the same RecordError, that
// ChatMessage::fromMap gives for the row as SqlConnection::select reads it.
ChatMessage readMessage(const SqlRow &row);

} // namespace MessageQueries
