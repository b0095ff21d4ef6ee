/*
 * Stores a small chat history in a temporary directory and checks what a text search over it
 * returns, whole or limited to one conversation. DatabaseService writes the messages, while
 * MessageSearch is opened on the same directory and answers the searches; the two meet only in the
 * files there. Other tests look beneath that path: at the query plan of the search statement, at
 * the tokens cut from a text, at the index tables once pending work is written, and at a history
 * stored without an index. Since writes and searches are tasks, each is awaited before the next
 * step relies on it.
 */
#include "services/storage/char_tokenizer.h"
#include "services/storage/chat_schema.h"
#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"
#include "services/storage/message_queries.h"
#include "services/storage/message_search.h"
#include "services/storage/sql_connection.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The user whose history is searched; it has to equal the "me" written in the history rows, or
// their conversations would not resolve to the other side.
const QString me = QStringLiteral("me");

// One message in literal form, all texts UTF-8, so that the history reads as a table; messageOf()
// turns it into a ChatMessage.
struct Stored
{
    const char *id;
    const char *from;
    const char *to;
    // Null for a direct chat. A group message names the group both here and in `to`.
    const char *group;
    const char *content;
    MessageType type = MessageType::text;
    // Null unless the message carries a file; the search is expected to match this name for files
    // but not for pictures.
    const char *fileName = nullptr;
};

// A small history: texts in Chinese, Latin, mixed and with emoji, a group, a file, a picture.
const Stored history[] = {
    {"t1", "alice", "me", nullptr, "今天天气很好"},
    {"t2", "me", "alice", nullptr, "我们明天去北京吧"},
    {"t3", "bob", "me", nullptr, "Hello World, meeting at 3pm"},
    {"t4", "bob", "g1", "g1", "会议改到下午三点 Meeting"},
    {"t5", "alice", "me", nullptr, "生日快乐🎂🎉"},
    {"f6", "me", "bob", nullptr, "[文件]", MessageType::file, "年度报告.pdf"},
    {"i7", "alice", "me", nullptr, "[图片]", MessageType::image, "天气照片.jpg"},
    {"t8", "alice", "me", nullptr, "已删除的秘密消息"},
    {"t9", "carol", "me", nullptr, "卡罗尔的旧消息"},
    {"t10", "bob", "me", nullptr, "全场折扣100%_好"},
    {"t11", "zoe", "me", nullptr, "Ünter den Linden 你好"},
};

ChatMessage messageOf(const Stored &s, qint64 ms)
{
    ChatMessage m{.id = QString::fromUtf8(s.id), .from = QString::fromUtf8(s.from),
                  .to = QString::fromUtf8(s.to),
                  .groupId = s.group ? std::optional<QString>(QString::fromUtf8(s.group)) : std::nullopt,
                  .content = QString::fromUtf8(s.content), .type = s.type,
                  .timestamp = QDateTime::fromMSecsSinceEpoch(ms)};
    // Without a name the message gets no file part at all, rather than one with an empty name.
    if (s.fileName)
        m.file = MessageFile{.fileName = QString::fromUtf8(s.fileName)};
    return m;
}

// Keeps the order of the hits, so comparing the ids also checks the sorting.
QStringList idsOf(const QList<SearchIndex::Hit> &hits)
{
    QStringList ids;
    for (const SearchIndex::Hit &hit : hits)
        ids.append(hit.messageId);
    return ids;
}

} // namespace

class TestMessageSearch : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row, so no row sees what another
    // one changed.
    void init()
    {
        m_dir.emplace();
        m_db.emplace(m_dir->path());
        m_search.emplace(m_dir->path());
        // Raised by a second before each insert: t1 gets 1'700'000'001'000 and t3
        // 1'700'000'003'000, the time hitsCarryTheirConversation() expects.
        qint64 ms = 1'700'000'000'000;
        for (const Stored &s : history)
            awaitTask(m_db->insertMessage(messageOf(s, ms += 1000)));
        // The history's later life: a replaced text, a deleted message, a removed contact.
        ChatMessage replaced = messageOf(history[1], ms);
        // Same id as the stored t2, so the insert replaces that message. It carries the time of
        // t11, the last value `ms` reached.
        replaced.content = QStringLiteral("我们后天去上海吧");
        awaitTask(m_db->insertMessage(replaced));
        awaitTask(m_db->deleteMessage(QStringLiteral("t8")));
        // Takes t9 with it, the one message exchanged with carol.
        awaitTask(m_db->deleteConversation(QStringLiteral("carol")));
    }
    void cleanup()
    {
        // Reverse order of init(): search and database let go of their files before QTemporaryDir
        // deletes the directory.
        m_search.reset();
        m_db.reset();
        m_dir.reset();
    }

    void finds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QStringList>("ids"); // newest stored first
        const QStringList none;
        // All three texts end in this character. A single character is too short for a trigram, so
        // this row depends on the index of single characters.
        QTest::newRow("Chinese, one character") << "好" << "" << QStringList{"t11", "t10", "t1"};
        QTest::newRow("Chinese, two characters") << "上海" << "" << QStringList{"t2"};
        QTest::newRow("Chinese, three characters") << "天气很" << "" << QStringList{"t1"};
        QTest::newRow("replaced text is gone") << "北京" << "" << none;
        QTest::newRow("Latin, any case") << "MEETING" << "" << QStringList{"t4", "t3"};
        QTest::newRow("Latin, two letters") << "wo" << "" << QStringList{"t3"};
        QTest::newRow("mixed") << "三点 Meet" << "" << QStringList{"t4"};
        QTest::newRow("emoji") << "🎂" << "" << QStringList{"t5"};
        QTest::newRow("emoji within text") << "快乐🎂🎉" << "" << QStringList{"t5"};
        QTest::newRow("file name") << "年度报告" << "" << QStringList{"f6"};
        // The stored content of f6 is exactly this text, yet a file is found by its name alone.
        QTest::newRow("file placeholder is not searched") << "[文件]" << "" << none;
        QTest::newRow("picture is not searched") << "照片" << "" << none;
        QTest::newRow("deleted message") << "秘密消息" << "" << none;
        QTest::newRow("removed contact") << "卡罗尔" << "" << none;
        // Found literally in "100%_好"; were % and _ wildcards, other texts containing a 0 could
        // match as well.
        QTest::newRow("LIKE wildcards are plain") << "0%_" << "" << QStringList{"t10"};
        QTest::newRow("underscore alone") << "_" << "" << QStringList{"t10"};
        // The quotation mark is part of what is sought, and no stored text has one before 会议. Left
        // unescaped it would open a phrase in the FTS5 query syntax.
        QTest::newRow("quote in a phrase") << "\"会议" << "" << none;
        QTest::newRow("blank") << "  " << "" << none;
        // Bob also wrote t4, but to the group, so it belongs to g1 and not to the chat with him.
        QTest::newRow("in a contact, three") << "meeting" << "bob" << QStringList{"t3"};
        QTest::newRow("in a group, three") << "meeting" << "g1" << QStringList{"t4"};
        QTest::newRow("in a contact, one") << "好" << "alice" << QStringList{"t1"};
        QTest::newRow("in another contact") << "天气很" << "bob" << none;
        // One and two characters: tokens of one character each.
        QTest::newRow("Chinese, two, not in a picture") << "天气" << "" << QStringList{"t1"};
        QTest::newRow("Latin, one letter folded") << "ü" << "" << QStringList{"t11"};
        QTest::newRow("Latin, two letters folded") << "üN" << "" << QStringList{"t11"};
        // "Hello World" has o and W next to each other but for the space, which counts as a
        // character of its own.
        QTest::newRow("Latin, not across a space") << "ow" << "" << none;
        QTest::newRow("Chinese and Latin, not across a space") << "点m" << "" << none;
        QTest::newRow("mixed, two") << "_好" << "" << QStringList{"t10"};
        QTest::newRow("mixed, digit and letter") << "3P" << "" << QStringList{"t3"};
        QTest::newRow("emoji, two") << "🎂🎉" << "" << QStringList{"t5"};
        QTest::newRow("emoji after Chinese") << "乐🎂" << "" << QStringList{"t5"};
        QTest::newRow("deleted message, one") << "秘" << "" << none;
        QTest::newRow("deleted message, two") << "秘密" << "" << none;
        QTest::newRow("removed contact, one") << "卡" << "" << none;
        QTest::newRow("in a group, one") << "议" << "g1" << QStringList{"t4"};
        QTest::newRow("in a group, two") << "会议" << "g1" << QStringList{"t4"};
        QTest::newRow("in a contact, two") << "天气" << "alice" << QStringList{"t1"};
        // "zoe" sorts after "me", while alice and bob sort before it, so the pair of names is
        // tried in both orders.
        QTest::newRow("in a contact after me") << "你" << "zoe" << QStringList{"t11"};
        QTest::newRow("in a contact, two, elsewhere only") << "天气" << "bob" << none;
        QTest::newRow("in a contact, found in another") << "你" << "alice" << none;
    }
    void finds()
    {
        QFETCH(QString, text);
        QFETCH(QString, in);
        QFETCH(QStringList, ids);
        // An empty `in` searches all conversations.
        QCOMPARE(idsOf(awaitTask(m_search->find(text, me, in))), ids);
    }

    void hitsCarryTheirConversation()
    {
        const auto hits = awaitTask(m_search->find(QStringLiteral("meeting"), me));
        // A failed QCOMPARE leaves the function, so the indexing below never reaches past a
        // shorter list.
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0].conversationId(me), QStringLiteral("g1"));
        QCOMPARE(hits[1].conversationId(me), QStringLiteral("bob"));
        QCOMPARE(hits[1].from, QStringLiteral("bob"));
        QCOMPARE(hits[1].timestampMs, 1'700'000'003'000);
        QCOMPARE(hits[1].text, QStringLiteral("Hello World, meeting at 3pm"));
        // Three messages match; a limit of 1 must keep the newest, not just any of them.
        QCOMPARE(idsOf(awaitTask(m_search->find(QStringLiteral("好"), me, {}, 1))),
                 QStringList{"t11"});
    }

    // Three characters or more go through the trigram index, one or two through the index of
    // characters; never a scan of the entries, never a sort of what was found.
    void planUsesTheIndex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inConversation");
        QTest::newRow("everywhere") << "天气很" << false;
        QTest::newRow("in a conversation") << "天气很" << true;
        QTest::newRow("one, everywhere") << "好" << false;
        QTest::newRow("one, in a conversation") << "好" << true;
        QTest::newRow("two, everywhere") << "天气" << false;
        QTest::newRow("two, in a conversation") << "天气" << true;
    }
    void planUsesTheIndex()
    {
        QFETCH(QString, text);
        QFETCH(bool, inConversation);
        const QString sql = SearchIndex::findStatement(text, inConversation);
        // EXPLAIN QUERY PLAN reports the plan without running the statement, so the bound values
        // are mere placeholders and need not match anything stored.
        const QString plan = awaitTask(m_db->worker().submit<QString>(
            DatabaseWorker::Access::Read, [sql](SqlConnection &c) {
                QStringList lines;
                for (const RowMap &row : c.select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql,
                                                   {QStringLiteral("\"x\""), me, QStringLiteral("bob"), 50}))
                    lines.append(row.value(u"detail").toString());
                return lines.join(u'\n');
            }));
        QVERIFY2(plan.contains(QStringLiteral("VIRTUAL TABLE")), qPrintable(plan));
        QVERIFY2(!plan.contains(QStringLiteral("SCAN e")), qPrintable(plan));
        // SQLite names a temporary B-tree when it has to sort. Every match would then be gathered
        // before the limit could cut the list.
        QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
    }

    // The tokens FTS5 is given: each as "token@start-end" (byte offsets of the text).
    void tokens_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("tokens");
        QTest::newRow("Latin folded") << QByteArray("Ab") << QByteArrayList{"a@0-1", "b@1-2"};
        // Offsets count bytes of the original text: Ü takes two (0-2) and 天 three (2-5).
        QTest::newRow("beyond ASCII folded") << QByteArray("Ü天") << QByteArrayList{"ü@0-2", "天@2-5"};
        // Space, tab, newline and space are four bytes, 1-5, but come out as one token holding a
        // single space.
        QTest::newRow("white space, one token a run") << QByteArray("a \t\n b")
                                                      << QByteArrayList{"a@0-1", " @1-5", "b@5-6"};
        QTest::newRow("emoji, four bytes") << QByteArray("🎂x") << QByteArrayList{"🎂@0-4", "x@4-5"};
        // The first two bytes of a three-byte character: each becomes a token of its own, so no
        // byte is lost and nothing is read past the end.
        QTest::newRow("cut short at the end") << QByteArray("a\xe5\xa4") << QByteArrayList{"a@0-1", "\xe5@1-2", "\xa4@2-3"};
        // Neither folded nor split: the capital A and the space stay. The literal is written in
        // two pieces because "\x1fA" would be read as one longer hex escape.
        QTest::newRow("conversation key whole") << QByteArray("\x1ep\x1f" "A b")
                                                << QByteArrayList{"\x1ep\x1f" "A b@0-6"};
    }
    void tokens()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, tokens);
        QByteArrayList got;
        // Returning 0, SQLite's code for success, lets the tokenizer go on to the next token.
        CharTokenizer::tokenize(std::string_view(text.constData(), size_t(text.size())),
            [&](std::string_view token, int start, int end) {
                got.append(QByteArray(token.data(), qsizetype(token.size())) + '@'
                           + QByteArray::number(start) + '-' + QByteArray::number(end));
                return 0;
            });
        QCOMPARE(got, tokens);
    }

    // A history stored before the index existed, or before this version of it (a finished index
    // of version 1: trigrams only), is taken in by slices, once.
    // Messages stored reach the full-text indexes once the database has nothing else to do,
    // without a search asking: what waits is written in one statement, not row by row.
    void storedMessagesReachTheIndexesWhenIdle()
    {
        SqlConnection look(SearchIndex::pathBeside(m_dir->filePath(QStringLiteral("oskel.db"))));
        // Polls while the event loop runs until nothing is pending; the counts below would
        // otherwise depend on timing.
        QTRY_COMPARE(look.scalar(QStringLiteral("SELECT count(*) FROM search_pending")).toInt(), 0);
        const auto matches = [&](const char *text) {
            // The double quotes make the text one FTS5 phrase. The texts tried have three
            // characters, the least a trigram index can match.
            return look.scalar(QStringLiteral("SELECT count(*) FROM search_fts WHERE search_fts MATCH ?"),
                               {QStringLiteral("\"%1\"").arg(QString::fromUtf8(text))}).toInt();
        };
        QCOMPARE(matches("天气很"), 1);
        QCOMPARE(matches("后天去"), 1); // the replaced text
        QCOMPARE(matches("明天去"), 0); // not its old one
        QCOMPARE(matches("秘密消"), 0); // deleted
        // FTS5 keeps one docsize row per indexed document, so equal counts mean that no entry was
        // left out and no deleted one stayed behind.
        QCOMPARE(look.scalar(QStringLiteral("SELECT count(*) FROM search_entries")).toInt(),
                 look.scalar(QStringLiteral("SELECT count(*) FROM search_fts_docsize")).toInt()); // every entry indexed
    }

    void indexesAnExistingHistory_data()
    {
        QTest::addColumn<int>("indexVersion"); // of the index file found, 0: none
        QTest::newRow("no index yet") << 0;
        QTest::newRow("index of version 1") << 1;
        QTest::newRow("index of version 2") << 2;
    }
    // Builds the chat database without the service, then expects the search to see nothing until
    // indexHistory() has run.
    void indexesAnExistingHistory()
    {
        QFETCH(int, indexVersion);
        QTemporaryDir dir;
        {
            // The inner scope closes this connection before the search opens the same directory.
            auto c = ChatSchema::open(dir.path() + QStringLiteral("/oskel.db"));
            for (int i = 0; i < 25; ++i) {
                ChatMessage old = messageOf({"", "alice", "me", nullptr, "旧的历史消息"}, i);
                old.id = QStringLiteral("old%1").arg(i);
                MessageQueries::insertRow(*c, old);
            }
        }
        if (indexVersion > 0) {
            SqlConnection older(SearchIndex::pathBeside(dir.path() + QStringLiteral("/oskel.db")));
            // An older index that claims to be complete. The claim must not count:
            // historyIndexed() is still expected to be false for versions 1 and 2.
            older.execScript(QStringLiteral(
                "CREATE TABLE search_state (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                "INSERT INTO search_state VALUES ('complete', 1); PRAGMA user_version = %1;")
                                 .arg(indexVersion));
        }
        MessageSearch search(dir.path());
        QVERIFY(!awaitTask(search.historyIndexed()));
        QCOMPARE(awaitTask(search.find(QStringLiteral("历史消息"), me)).size(), 0);
        // Slices of 10 take the 25 messages as 10, 10 and 5; the result is the total, not the size
        // of the last slice.
        QCOMPARE(awaitTask(search.indexHistory(10)), 25);
        QVERIFY(awaitTask(search.historyIndexed()));
        // The limit of 100 leaves room for all 25, which share one text.
        QCOMPARE(awaitTask(search.find(QStringLiteral("历史消息"), me, {}, 100)).size(), 25);
        QCOMPARE(awaitTask(search.find(QStringLiteral("史"), me, QStringLiteral("alice"), 100)).size(), 25);
        // A second run finds nothing left to take in.
        QCOMPARE(awaitTask(search.indexHistory(10)), 0);
    }

private:
    // Optional so that init() can build them anew for each row. The directory comes first because
    // the other two live on its path, and members are destroyed in reverse order.
    std::optional<QTemporaryDir> m_dir;
    std::optional<DatabaseService> m_db;
    std::optional<MessageSearch> m_search;
};

QTEST_GUILESS_MAIN(TestMessageSearch)
#include "tst_message_search.moc"
