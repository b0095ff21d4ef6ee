#include "services/storage/search_index.h"

#include "services/storage/char_tokenizer.h"
#include "services/storage/database_error.h"
#include "services/storage/sql_connection.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The conversation key of a message row p (or of the arguments given for one): the group, or
// the unordered pair of its two users, so that it does not depend on whose history it is.
QString conversationKey(const QString &group, const QString &a, const QString &b)
{
    return QStringLiteral("CASE WHEN coalesce(%1, '') <> '' THEN 'g' || char(31) || %1 "
                          "ELSE 'p' || char(31) || min(%2, %3) || char(31) || max(%2, %3) END")
        .arg(group, a, b);
}

// What of a message row p is searched, and which rows are: texts, and the names of files.
QString entryText(const QString &p)
{
    return QStringLiteral("CASE WHEN %1.msg_type = 'file' THEN %1.file_name ELSE %1.content END")
        .arg(p);
}
QString isSearched(const QString &p)
{
    return QStringLiteral("(%1.msg_type = 'text' OR (%1.msg_type = 'file' AND %1.file_name IS "
                          "NOT NULL))")
        .arg(p);
}

// The entry of the message row p, when it has one: p is NEW in a trigger, or a row of the
// `from` clause, which `where` narrows.
QString entryOf(const QString &p, const QString &from = {}, const QString &where = {})
{
    return QStringLiteral("INSERT OR IGNORE INTO search_entries "
                          "(message_id, conversation, from_user, to_user, group_id, timestamp, text) "
                          "SELECT %1.id, %2, %1.from_user, %1.to_user, %1.group_id, %1.timestamp, %3 %4 "
                          "WHERE %6%5")
        .arg(p,
            conversationKey(p + QStringLiteral(".group_id"), p + QStringLiteral(".from_user"),
                p + QStringLiteral(".to_user")),
            entryText(p), from, isSearched(p), where);
}

// The conversation column of search_chars for a conversation key: the key marked as one token.
QString charsKey(const QString &key)
{
    return QStringLiteral("char(%1) || %2").arg(int(CharTokenizer::keyMark)).arg(key);
}

QStringList fileStatements()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS search.search_entries (id INTEGER PRIMARY KEY, "
                       "message_id TEXT NOT NULL UNIQUE, conversation TEXT NOT NULL, "
                       "from_user TEXT NOT NULL, to_user TEXT NOT NULL, group_id TEXT, "
                       "timestamp INTEGER NOT NULL, text TEXT NOT NULL)"),
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS search.search_fts USING fts5(text, "
                       "content='search_entries', content_rowid='id', tokenize='trigram')"),
        // One token per character (CharTokenizer), for queries of one or two characters; its
        // conversation column holds the entry's conversation key as one token, so that a search
        // in one conversation is a lookup of both tokens.
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS search.search_chars USING fts5(text, "
                       "conversation, content='search_entries', content_rowid='id', tokenize='%1')")
            .arg(QString::fromUtf8(CharTokenizer::name)),
        // The entries' indexes follow the entries, within the statement that changes them.
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search.search_entry_added AFTER INSERT ON "
                       "search_entries BEGIN INSERT INTO search_fts(rowid, text) "
                       "VALUES (NEW.id, NEW.text); INSERT INTO search_chars(rowid, text, "
                       "conversation) VALUES (NEW.id, NEW.text, %1); END")
            .arg(charsKey(QStringLiteral("NEW.conversation"))),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS search.search_entry_removed AFTER DELETE ON "
                       "search_entries BEGIN INSERT INTO search_fts(search_fts, rowid, text) "
                       "VALUES ('delete', OLD.id, OLD.text); INSERT INTO search_chars(search_chars, "
                       "rowid, text, conversation) VALUES ('delete', OLD.id, OLD.text, %1); END")
            .arg(charsKey(QStringLiteral("OLD.conversation"))),
        // The rowids of messages stored or changed since the last flush: their entries are made
        // (again) then, all in one statement. Row by row the indexes cost many times the
        // message's own row (FTS5 writes out what it holds at every statement of a transaction
        // it takes part in), which a burst of arriving messages should not wait for.
        QStringLiteral("CREATE TABLE IF NOT EXISTS search.search_pending (id INTEGER PRIMARY KEY)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS search.search_state "
                       "(name TEXT PRIMARY KEY, value INTEGER NOT NULL)"),
        QStringLiteral("PRAGMA search.user_version = %1").arg(SearchIndex::version),
    };
}

// The connection's triggers on "messages": a stored or changed message waits in search_pending
// for flush(); a deleted one loses its entry at once (and its place in the queue: a rowid can
// be used again).
QStringList triggerStatements()
{
    const QString pending(QStringLiteral("INSERT OR IGNORE INTO search_pending(id) VALUES (NEW.rowid);"));
    return {
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS search_message_added AFTER INSERT ON "
                       "main.messages BEGIN %1 END")
            .arg(pending),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS search_message_changed AFTER UPDATE OF "
                       "id, from_user, to_user, group_id, content, msg_type, timestamp, file_name "
                       "ON main.messages BEGIN DELETE FROM search_pending WHERE id = OLD.rowid; "
                       "DELETE FROM search_entries WHERE message_id = OLD.id; %1 END")
            .arg(pending),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS search_message_removed AFTER DELETE ON "
                       "main.messages BEGIN DELETE FROM search_pending WHERE id = OLD.rowid; "
                       "DELETE FROM search_entries WHERE message_id = OLD.id; END"),
    };
}

void attachFile(SqlConnection &c, const QString &path)
{
    c.exec(QStringLiteral("ATTACH DATABASE ? AS search"), {path});
}

qint64 stateValue(SqlConnection &c, const QString &name)
{
    return c.scalar(QStringLiteral("SELECT value FROM search_state WHERE name = ?"), {name})
        .toLongLong();
}

void setState(SqlConnection &c, const QString &name, qint64 value)
{
    c.exec(QStringLiteral("INSERT OR REPLACE INTO search_state (name, value) VALUES (?, ?)"),
        {name, value});
}

// The FTS5 string of a text: the whole text as one phrase, which the trigram index matches as
// a substring.
QString phrase(const QString &text)
{
    QString quoted = text;
    return u'"' + quoted.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The MATCH text of search_chars for one or two characters: the phrase of their tokens in the
// text column and, with inId, one of the two keys the conversation can have (conversationKey).
QString shortQuery(const QString &text, const QString &ownId, const QString &inId)
{
    const QString match = QStringLiteral("text : ") + phrase(text);
    if (inId.isEmpty())
        return match;
    // min() and max() in SQL compare the UTF-8 bytes.
    const bool ownFirst = ownId.toUtf8() < inId.toUtf8();
    const QString mark{QChar(char16_t(CharTokenizer::keyMark))};
    const QString unit(QChar(char16_t(31)));
    const QString group = mark + QStringLiteral("g") + unit + inId;
    const QString pair = mark + QStringLiteral("p") + unit + (ownFirst ? ownId : inId) + unit
        + (ownFirst ? inId : ownId);
    return match + QStringLiteral(" AND (conversation : %1 OR conversation : %2)")
                       .arg(phrase(group), phrase(pair));
}

bool hasPending(SqlConnection &c)
{
    return c.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM search_pending)")).toBool();
}

bool usesTrigrams(const QString &text)
{
    return text.toUcs4().size() >= 3;
}

} // namespace

QString SearchIndex::pathBeside(const QString &chatDatabasePath)
{
    if (chatDatabasePath.isEmpty())
        return {};
    return QFileInfo(chatDatabasePath).absolutePath() + QStringLiteral("/oskel-search.db");
}

void SearchIndex::attach(SqlConnection &c, const QString &indexPath)
{
    CharTokenizer::registerOn(c.handle());
    attachFile(c, indexPath);
    const int found = c.scalar(QStringLiteral("PRAGMA search.user_version")).toInt();
    if (found != 0 && found != version) {
        // Derived data only: a file of another version is made again from the messages.
        c.exec(QStringLiteral("DETACH DATABASE search"));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(indexPath + suffix);
        attachFile(c, indexPath);
    }
    c.scalar(QStringLiteral("PRAGMA search.journal_mode = WAL"));
    c.exec(QStringLiteral("PRAGMA search.synchronous = NORMAL"));
    Sqlite::Transaction transaction(c);
    for (const QString &statement : fileStatements())
        c.exec(statement);
    transaction.commit();
    for (const QString &statement : triggerStatements())
        c.exec(statement);
    c.setIdleWork([&c] {
        // Most idle moments find nothing waiting: no write transaction for those.
        if (!hasPending(c))
            return;
        Sqlite::Transaction transaction(c);
        flush(c);
        transaction.commit();
    });
}

void SearchIndex::flush(SqlConnection &c)
{
    if (!hasPending(c))
        return;
    // A waiting message replaced a stored one of the same id (OR REPLACE) or was changed: its
    // old entry goes first.
    static const QString dropOld = QStringLiteral(
        "DELETE FROM search_entries WHERE message_id IN (SELECT m.id FROM search_pending p "
        "JOIN main.messages m ON m.rowid = p.id)");
    static const QString take = entryOf(QStringLiteral("m"),
        QStringLiteral("FROM search_pending p JOIN main.messages m ON m.rowid = p.id"), QString());
    c.exec(dropOld);
    c.exec(take);
    c.exec(QStringLiteral("DELETE FROM search_pending"));
}

int SearchIndex::indexSome(SqlConnection &c, int limit)
{
    if (complete(c))
        return 0;
    const qint64 cursor = stateValue(c, QStringLiteral("cursor"));
    int seen = 0;
    qint64 last = 0;
    {
        Sqlite::Query next = c.query(QStringLiteral(
            "SELECT count(*), max(rowid) FROM (SELECT rowid FROM main.messages WHERE rowid > ? "
            "ORDER BY rowid LIMIT ?)"));
        next.bind(1, cursor).bind(2, limit).step();
        seen = int(next.integer(0));
        last = next.integer(1);
    }
    if (seen == 0) {
        setState(c, QStringLiteral("complete"), 1);
        return 0;
    }
    static const QString take = entryOf(QStringLiteral("m"),
        QStringLiteral("FROM main.messages m"), QStringLiteral("m.rowid > ?1 AND m.rowid <= ?2 AND "));
    c.exec(take, {cursor, last});
    setState(c, QStringLiteral("cursor"), last);
    return seen;
}

bool SearchIndex::complete(SqlConnection &c)
{
    return stateValue(c, QStringLiteral("complete")) == 1;
}

QString SearchIndex::Hit::conversationId(const QString &ownId) const
{
    if (groupId && !groupId->isEmpty())
        return *groupId;
    return from == ownId ? to : from;
}

QString SearchIndex::findStatement(const QString &text, bool inConversation)
{
    const QString columns = QStringLiteral(
        "SELECT e.message_id, e.from_user, e.to_user, e.group_id, e.timestamp, e.text ");
    if (!usesTrigrams(text)) {
        // The conversation, when there is one, is a term of the MATCH text (shortQuery).
        return columns
            + QStringLiteral("FROM search_chars f JOIN search_entries e ON e.id = f.rowid "
                             "WHERE search_chars MATCH ?1 ORDER BY f.rowid DESC LIMIT ?4");
    }
    const QString scope = inConversation
        ? QStringLiteral(" AND e.conversation IN ('g' || char(31) || ?3, 'p' || char(31) || "
                         "min(?2, ?3) || char(31) || max(?2, ?3))")
        : QString();
    return columns
        + QStringLiteral("FROM search_fts f JOIN search_entries e ON e.id = f.rowid "
                         "WHERE search_fts MATCH ?1")
        + scope + QStringLiteral(" ORDER BY f.rowid DESC LIMIT ?4");
}

QList<SearchIndex::Hit> SearchIndex::find(
    SqlConnection &c, const QString &text, const QString &ownId, const QString &inId, int limit)
{
    const QString needle = text.trimmed();
    if (needle.isEmpty() || limit <= 0)
        return {};
    flush(c); // what a write made outside a transaction left waiting
    Sqlite::Query query = c.query(findStatement(needle, !inId.isEmpty()));
    query.bind(1, usesTrigrams(needle) ? phrase(needle) : shortQuery(needle, ownId, inId));
    if (!inId.isEmpty()) {
        query.bind(2, ownId);
        query.bind(3, inId);
    }
    query.bind(4, limit);
    QList<Hit> hits;
    while (query.step()) {
        Hit hit;
        hit.messageId = query.text(0);
        hit.from = query.text(1);
        hit.to = query.text(2);
        if (query.kind(3) != Sqlite::Query::Kind::Null)
            hit.groupId = query.text(3);
        hit.timestampMs = query.integer(4);
        hit.text = query.text(5);
        hits.append(hit);
    }
    return hits;
}
