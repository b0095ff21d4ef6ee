#pragma once

#include <QList>
#include <QString>

#include <optional>

class SqlConnection;

// The search index of the chat database: a file of its own beside "oskel.db"
// ("oskel-search.db"), attached to the chat connection as "search", so that the chat file keeps
// exactly its own tables. It holds one entry per text message (its text as the user sees it)
// and per file message (its file name), and two FTS5 indexes over those texts: by trigram, and
// by character (CharTokenizer, registered on the connection by attach()), whose second column
// is the entry's conversation as one token. The tokenizer lives in the program: a tool that
// opens the file without it reads the entries and the trigram index, not the other.
//
// The entries follow "messages" through TEMP triggers of the connection (they live with the
// connection, not in either file): every insert (a replaced row included), update and delete of a
// message changes its entry in the same transaction, so a deleted message, or the messages of a
// removed contact or left group, are never found again. New entries reach the two FTS5 indexes
// in one statement when the connection is idle (flush(), the connection's idle work) or before a
// search, not row by row. Messages stored before the index
// existed are taken in by indexSome(), a bounded step at a time.
namespace SearchIndex {

constexpr int version = 3;

// The index file beside the chat database file.
QString pathBeside(const QString &chatDatabasePath);

// Attaches (creating when missing) the index file to the open chat connection and installs the
// triggers. A file of another version is made again from nothing. Throws DatabaseError.
void attach(SqlConnection &connection, const QString &indexPath);

// Puts the entries made since the last flush into both indexes (attach() makes it the
// connection's idle work; find() does it first, so a search sees every stored message).
void flush(SqlConnection &connection);

// Takes up to `limit` stored messages not yet looked at into the index (in rowid order, the
// order they were stored in); returns how many were looked at, 0 once the history is in.
int indexSome(SqlConnection &connection, int limit);
// Whether every message stored before the index existed has been taken in.
bool complete(SqlConnection &connection);

// A message found.
struct Hit
{
    QString messageId;
    QString from;
    QString to;
    std::optional<QString> groupId;
    qint64 timestampMs = 0;
    QString text; // the text searched: the message's text or the file's name

    // The conversation the message belongs to, as seen by ownId: the group, else the other party.
    QString conversationId(const QString &ownId) const;
};

// The texts containing `text` (trimmed; case folded), newest stored first, at most limit. Three
// characters or more are looked up in the trigram index; one or two in the index of characters
// (one token, or a phrase of two), with inId's conversation key as a second token. With inId (a
// contact or group id) only that conversation of ownId's is searched. An empty text finds
// nothing.
QList<Hit> find(SqlConnection &connection, const QString &text, const QString &ownId,
                const QString &inId = {}, int limit = 50);
// The statement find() runs for that text and scope (for the query plan in tests).
QString findStatement(const QString &text, bool inConversation);

} // namespace SearchIndex
