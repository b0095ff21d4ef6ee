/*
 * Checks how AI chats, keys and service settings are stored and read back. The database tests run
 * on a new temporary directory: AIDatabase returns tasks, await runs them to their end and hands
 * on their exceptions, and a separate SqlConnection to the same file prepares or inspects what
 * AIDatabase itself would not show. The record tests need just the conversions to and from RowMap,
 * and the key and service tests use in-memory stores. Expected failures are compared by exception
 * type, so await must let the original exception through unchanged.
 */
#include "core/logging.h"
#include "models/record_error.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/ai/ai_conversation.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_key_store.h"
#include "services/ai/ai_message.h"
#include "services/ai/ai_model.h"
#include "services/ai/ai_schema.h"
#include "services/ai/ai_service_settings.h"
#include "services/storage/database_error.h"
#include "services/storage/sql_connection.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <exception>
#include <memory>

namespace {

// Runs the task to its end and returns its result, or throws what it threw.
template<typename T>
T await(QCoro::Task<T> task)
{
    // Carries the exception out of the coroutine, to be thrown again in the caller's own stack
    // where QVERIFY_THROWS_EXCEPTION can catch it.
    std::exception_ptr error;
    // The lambda captures nothing and gets both values as parameters. Parameters are kept in the
    // coroutine frame, while captures would die with the temporary lambda. The pointer to error
    // stays valid because waitFor below blocks until the coroutine has ended.
    auto outcome = [](QCoro::Task<T> t, std::exception_ptr *failure) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            *failure = std::current_exception();
        }
        // Reached only after an exception. The optional lets the wrapper finish without a value,
        // so T needs no default constructor.
        co_return std::nullopt;
    }(std::move(task), &error);
    std::optional<T> result = QCoro::waitFor(std::move(outcome));
    // This must come before the result is used: after a failure the optional is empty and must not
    // be dereferenced.
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// A task without a value cannot fill the optional used above, so it is wrapped in one that returns
// true. Exceptions then take the same path, and the bool is dropped.
void await(QCoro::Task<> task)
{
    await([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// Gives a local time for a count of milliseconds, so the tests can use small numbers such as 100
// and 300 whose order is plain to see.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// A null title becomes "title " plus the id, so rows made without one can still be told apart. An
// empty title that is not null is kept as it is.
AIConversation conversation(const QString &id, const QString &model, qint64 ms, const QString &title = QString())
{
    return AIConversation{id, model, title.isNull() ? QStringLiteral("title ") + id : title, at(ms)};
}

// The role is fixed to user and the text follows from the id: message("m", "c", 1) says "text m".
// Two calls with equal arguments give equal records.
AIMessage message(const QString &id, const QString &conversationId, qint64 ms)
{
    return AIMessage{id, conversationId, QStringLiteral("user"), QStringLiteral("text ") + id, at(ms)};
}

// Reduces records to their ids in the order they came, for the tests that are about order and
// selection and not about the contents.
template<typename Record>
QStringList ids(const QList<Record> &records)
{
    QStringList out;
    for (const Record &r : records)
        out.append(r.id);
    return out;
}

QStringList schemaOf(const QString &path)
{
    SqlConnection c(path);
    QStringList out;
    // Ordering by rowid gives the statements in the order they were run. Indexes that SQLite makes
    // by itself have no SQL text and are left out by the NULL test.
    for (const RowMap &row : c.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")))
        out.append(row.value(u"sql").toString());
    return out;
}

} // namespace

// Each test function, and each data row, starts with an empty directory, so ids such as "c" can be
// used again without clashing.
class TstAIStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AIDatabase> m_db;

    // The path at which AIDatabase is expected to keep its file. Tests open it directly to set up
    // or inspect a state; newFileGetsExactlyTheTwoTables checks that both agree.
    QString file() const { return m_dir->filePath(QStringLiteral("ai_chat.db")); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<AIDatabase>(m_dir->path());
    }

    // The database is let go before its directory, so the file is not still held by it when the
    // directory is removed.
    void cleanup()
    {
        m_db.reset();
        m_dir.reset();
    }

    // Records

    void recordsRoundTripTheirRows()
    {
        // The last three digits are not zero, so a conversion that rounds to whole seconds would
        // be noticed.
        const qint64 ms = 1'700'000'000'123;
        const AIMessage m{QStringLiteral("m1"), QStringLiteral("c1"), QStringLiteral("assistant"),
            QStringLiteral("多行\n回复"), at(ms)};
        const RowMap row = m.toMap();
        // The comparison covers the order of the columns as well as their names.
        QCOMPARE(row.columns(), QStringList({"id", "conversation_id", "role", "content", "timestamp"}));
        QCOMPARE(row.value(u"timestamp").toLongLong(), ms);
        QCOMPARE(AIMessage::fromMap(row), m);

        const AIConversation c = conversation(QStringLiteral("c1"), QStringLiteral("claude"), ms);
        QCOMPARE(c.toMap().columns(), QStringList({"id", "model_id", "title", "created_at"}));
        QCOMPARE(AIConversation::fromMap(c.toMap()), c);
        // Comparing two QDateTime values compares the moment and not the time zone they are
        // expressed in, so the local time spec needs a check of its own.
        QCOMPARE(AIConversation::fromMap(c.toMap()).createdAt.timeSpec(), Qt::LocalTime);
    }

    void recordsRefuseRowsThatDoNotFit_data()
    {
        QTest::addColumn<bool>("isMessage");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value"); // an invalid QVariant: the column is left out
        QTest::newRow("message id missing") << true << "id" << QVariant();
        // This is a valid QVariant that holds a null string, so the column is present with NULL in
        // it, unlike the row above where it is missing.
        QTest::newRow("message content NULL") << true << "content" << QVariant(QMetaType(QMetaType::QString));
        QTest::newRow("message role a number") << true << "role" << QVariant(7);
        // Even a text made up of digits is refused: the type has to match, and nothing is
        // converted. The same goes for the float below.
        QTest::newRow("message time a text") << true << "timestamp" << QVariant(QStringLiteral("1700000000123"));
        QTest::newRow("message time a float") << true << "timestamp" << QVariant(1.5);
        QTest::newRow("conversation title missing") << false << "title" << QVariant();
        QTest::newRow("conversation created_at a text") << false << "created_at" << QVariant(QStringLiteral("x"));
        QTest::newRow("conversation model_id a blob") << false << "model_id" << QVariant(QByteArray("claude"));
    }

    void recordsRefuseRowsThatDoNotFit()
    {
        QFETCH(bool, isMessage);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        const RowMap source = isMessage ? message(QStringLiteral("m"), QStringLiteral("c"), 1).toMap()
                                        : conversation(QStringLiteral("c"), QStringLiteral("claude"), 1).toMap();
        RowMap row;
        // Copies a good row and changes a single column, so the exception can only come from that
        // one. For "timestamp" with 1.5, the four columns before it are copied as they are and 1.5
        // takes the place of the time.
        for (const auto &[name, v] : source.entries()) {
            if (name != column)
                row.append(name, v);
            else if (value.isValid())
                row.append(name, value);
        }
        if (isMessage)
            QVERIFY_THROWS_EXCEPTION(RecordError, AIMessage::fromMap(row));
        else
            QVERIFY_THROWS_EXCEPTION(RecordError, AIConversation::fromMap(row));
    }

    void titleRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // Ten Chinese characters and ten letters make 20 UTF-16 units, though the text is 40 bytes
        // in UTF-8. The limit has to count units.
        const QString twenty = QStringLiteral("一二三四五六七八九十abcdefghij");
        QTest::newRow("20 code units: the whole text") << twenty << twenty;
        QTest::newRow("21 code units: 20 and ...") << twenty + u'k' << twenty + QStringLiteral("...");
        QTest::newRow("short") << "你好" << "你好";
        // 19 units and an emoji (2 units) make 21; the pair is not cut in half.
        QTest::newRow("surrogate pair at the cut") << QStringLiteral("abcdefghijklmnopqrs🐳")
                                                   << QStringLiteral("abcdefghijklmnopqrs...");
        // The emoji takes 2 units and the 19 letters bring the total to 21. The cut keeps the pair
        // and 18 letters, a to r, which is exactly 20 units, so only the s is lost.
        QTest::newRow("pair before the cut") << QStringLiteral("🐳abcdefghijklmnopqrs")
                                             << QStringLiteral("🐳abcdefghijklmnopqr...");
    }

    void titleRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(AIConversation::titleFor(text), title);
    }

    // Database

    void newFileGetsExactlyTheTwoTables()
    {
        // The load comes first so that the database has been opened and its tables made by the
        // time the file is inspected.
        QCOMPARE(await(m_db->loadConversations(QStringLiteral("claude"))).size(), 0);
        QCOMPARE(m_db->path(), file());
        // The whole schema is compared, so an additional table or index fails the test just as a
        // missing one does.
        QCOMPARE(schemaOf(file()), AISchema::creationStatements());
        QCOMPARE(SqlConnection(file()).scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    }

    void existingFileOfVersionOneIsUsedAsItIs()
    {
        {
            // Builds the file by hand, as an earlier run would have left it. The block closes this
            // connection before AIDatabase opens the file.
            SqlConnection c(file());
            for (const QString &statement : AISchema::creationStatements())
                c.exec(statement);
            c.exec(QStringLiteral("PRAGMA user_version = 1"));
            c.exec(QStringLiteral("INSERT INTO conversations VALUES ('old', 'claude', 'kept', 5)"));
        }
        const auto found = await(m_db->loadConversations(QStringLiteral("claude")));
        // The row put in by hand comes back with its title and its time of 5 ms, so opening the
        // file has not emptied or rebuilt the tables.
        QCOMPARE(found, QList<AIConversation>{conversation("old", "claude", 5, "kept")});
        QCOMPARE(schemaOf(file()), AISchema::creationStatements());
    }

    void newerFileIsRefusedAndLeftAlone()
    {
        {
            SqlConnection c(file());
            c.exec(QStringLiteral("CREATE TABLE future (x)"));
            // Version 2 is one above the version that a new file gets, which is enough for the
            // file to be refused.
            c.exec(QStringLiteral("PRAGMA user_version = 2"));
        }
        // Capturing starts before the first query, since that is the call that tries to open the
        // file and logs the failure.
        LogCapture log;
        // The list queries give an empty list; everything else fails.
        QCOMPARE(await(m_db->loadMessages(QStringLiteral("c"))).size(), 0);
        QVERIFY(log.contains(QStringLiteral("[AI] Database unavailable")));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(m_db->saveConversation(conversation("c", "claude", 1))));
        // Opening directly reports the specific reason as AISchema::OpenError, while the save
        // above is expected to fail with DatabaseError.
        QVERIFY_THROWS_EXCEPTION(AISchema::OpenError, await(m_db->open()));
        // The unknown table is still the entire schema, so none of the refused calls added the
        // usual tables to a file they do not understand.
        QCOMPARE(schemaOf(file()), QStringList{"CREATE TABLE future (x)"});
    }

    void conversationsNewestFirstOfOneServiceOnly()
    {
        await(m_db->saveConversation(conversation("a", "claude", 100)));
        // Has the same time as "c" but belongs to another service, so it would turn up in the
        // claude list if only the time were considered.
        await(m_db->saveConversation(conversation("b", "gemini", 300)));
        await(m_db->saveConversation(conversation("c", "claude", 300)));
        await(m_db->saveConversation(conversation("d", "claude", 200)));
        QCOMPARE(ids(await(m_db->loadConversations(QStringLiteral("claude")))), QStringList({"c", "d", "a"}));
        QCOMPARE(ids(await(m_db->loadConversations(QStringLiteral("gemini")))), QStringList{"b"});
        QCOMPARE(await(m_db->loadConversations(QStringLiteral("qwen"))).size(), 0);
        QCOMPARE(await(m_db->findConversation(QStringLiteral("d"))), conversation("d", "claude", 200));
        // An unknown id gives an empty optional and not an exception.
        QCOMPARE(await(m_db->findConversation(QStringLiteral("zz"))), std::nullopt);
    }

    void messagesInTimeOrderThoughSavedOutOfOrder()
    {
        await(m_db->saveMessage(message("late", "c", 3000)));
        await(m_db->saveMessage(message("early", "c", 1000)));
        // The earliest message of all belongs to another conversation, so it would come first if
        // the query did not filter.
        await(m_db->saveMessage(message("other", "x", 500)));
        await(m_db->saveMessage(message("middle", "c", 2000)));
        // Has the same time as "middle" and is saved after it. Messages with equal times have to
        // stay in the order they were saved.
        await(m_db->saveMessage(message("middle-too", "c", 2000)));
        QCOMPARE(ids(await(m_db->loadMessages(QStringLiteral("c")))),
            QStringList({"early", "middle", "middle-too", "late"}));
    }

    void savingTheSameIdAgainReplacesTheRow()
    {
        await(m_db->saveConversation(conversation("c", "claude", 1, "first")));
        await(m_db->saveConversation(conversation("c", "claude", 2, "second")));
        await(m_db->saveMessage(message("m", "c", 1)));
        AIMessage changed = message("m", "c", 5);
        changed.content = QStringLiteral("changed");
        await(m_db->saveMessage(changed));
        // The complete lists are compared, so a second row with the same id would fail here as
        // surely as an old value would.
        QCOMPARE(await(m_db->loadConversations(QStringLiteral("claude"))),
            QList<AIConversation>{conversation("c", "claude", 2, "second")});
        // The replacement covers the time as well as the text: the message moves from 1 ms to 5
        // ms.
        QCOMPARE(await(m_db->loadMessages(QStringLiteral("c"))), QList<AIMessage>{changed});
    }

    void deleteRemovesTheMessagesFirst()
    {
        await(m_db->saveConversation(conversation("gone", "claude", 1)));
        await(m_db->saveConversation(conversation("kept", "claude", 2)));
        await(m_db->saveMessage(message("g1", "gone", 1)));
        await(m_db->saveMessage(message("g2", "gone", 2)));
        await(m_db->saveMessage(message("k1", "kept", 1)));
        {
            // Notes how many messages of a conversation were left when it was deleted.
            SqlConnection c(file());
            c.exec(QStringLiteral("CREATE TABLE seen (n INTEGER)"));
            // The trigger is part of the file, so it also fires for the delete that AIDatabase
            // makes through its own connection. It counts the messages still stored at that
            // moment: 0 if they went first, 2 if the conversation did.
            c.exec(QStringLiteral("CREATE TRIGGER note AFTER DELETE ON conversations BEGIN INSERT INTO seen "
                                  "SELECT count(*) FROM ai_messages WHERE conversation_id = OLD.id; END"));
        }
        await(m_db->deleteConversation(QStringLiteral("gone")));
        QCOMPARE(SqlConnection(file()).scalar(QStringLiteral("SELECT n FROM seen")).toInt(), 0);
        QCOMPARE(ids(await(m_db->loadConversations(QStringLiteral("claude")))), QStringList{"kept"});
        // The other conversation keeps its message, so the delete is limited to the id it was
        // given.
        QCOMPARE(ids(await(m_db->loadMessages(QStringLiteral("kept")))), QStringList{"k1"});
        QCOMPARE(await(m_db->loadMessages(QStringLiteral("gone"))).size(), 0);
    }

    void timeOfMillisecondsRoundTrips()
    {
        const qint64 ms = 1'700'000'000'123;
        await(m_db->saveConversation(conversation("c", "claude", ms)));
        await(m_db->saveMessage(message("m", "c", ms)));
        // Reads the stored values without the record classes, so an error made equally in writing
        // and in reading cannot hide.
        SqlConnection c(file());
        QCOMPARE(c.scalar(QStringLiteral("SELECT created_at FROM conversations")).toLongLong(), ms);
        // SQLite can store a value of another type than the column declares, so the type is asked
        // of the value itself. A time kept as text would be refused on reading.
        QCOMPARE(c.scalar(QStringLiteral("SELECT typeof(timestamp) FROM ai_messages")).toString(), "integer");
        QCOMPARE(await(m_db->loadMessages(QStringLiteral("c"))).first().timestamp.toMSecsSinceEpoch(), ms);
        QCOMPARE(await(m_db->loadConversations(QStringLiteral("claude"))).first().createdAt, at(ms));
    }

    void rowThatDoesNotFitFailsTheQuery()
    {
        // Opening first makes the tables exist, so that the raw insert has somewhere to go.
        await(m_db->open());
        SqlConnection(file()).exec(QStringLiteral("INSERT INTO conversations VALUES ('c', 'claude', NULL, 1)"));
        // The table accepts the NULL title, but reading it does not. One bad row fails the whole
        // load instead of being skipped, and the caller sees a DatabaseError where the record
        // alone would throw RecordError.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(m_db->loadConversations(QStringLiteral("claude"))));
    }

    void instancesShareTheFile()
    {
        // A second instance on the same directory writes while the first one reads, as happens
        // when several parts of a program open their own.
        AIDatabase other(m_dir->path());
        await(other.saveMessage(message("m", "c", 1)));
        QCOMPARE(ids(await(m_db->loadMessages(QStringLiteral("c")))), QStringList{"m"});
    }

    // Keys

    void keysLiveInTheSecureStore()
    {
        MemorySecureStore secure;
        AIKeyStore keys(secure);
        QCOMPARE(await(keys.getKey(QStringLiteral("claude"))), std::nullopt);
        await(keys.saveKey(QStringLiteral("claude"), QStringLiteral("sk-1")));
        // Saving for the same service again replaces the key, which the next two checks confirm
        // both in the store and through AIKeyStore.
        await(keys.saveKey(QStringLiteral("claude"), QStringLiteral("sk-2")));
        QCOMPARE(secure.get(QStringLiteral("ai_key_claude")), QStringLiteral("sk-2"));
        QCOMPARE(await(keys.getKey(QStringLiteral("claude"))), QStringLiteral("sk-2"));
        QCOMPARE(await(keys.getKey(QStringLiteral("gemini"))), std::nullopt);
        // A stored empty text is the empty text, but not a usable key.
        await(keys.saveKey(QStringLiteral("gemini"), QString()));
        // getKey keeps a stored empty text apart from no entry, while usableKey treats both as no
        // key, so a caller about to send has one case to handle.
        QCOMPARE(await(keys.getKey(QStringLiteral("gemini"))), QString());
        QCOMPARE(await(keys.usableKey(QStringLiteral("gemini"))), std::nullopt);
        QCOMPARE(await(keys.usableKey(QStringLiteral("claude"))), QStringLiteral("sk-2"));
    }

    // Service table and settings

    void serviceTable_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("family");
        // The families are passed as integers because the data column is declared as int; the test
        // converts the model's family in the same way.
        const int claude = int(AIFamily::Claude), gemini = int(AIFamily::Gemini), chat = int(AIFamily::ChatCompletions);
        QTest::newRow("claude") << "claude" << "Claude" << "🟣" << "#7C3AED" << "/v1/messages" << "claude-sonnet-4-6-latest" << claude;
        QTest::newRow("chatgpt") << "chatgpt" << "ChatGPT" << "🟢" << "#10A37F" << "/v1/chat/completions" << "gpt-5.4" << chat;
        QTest::newRow("gemini") << "gemini" << "Gemini" << "🔵" << "#4285F4" << "/v1beta/models" << "gemini-3.1-pro-preview" << gemini;
        QTest::newRow("grok") << "grok" << "Grok" << "⚫" << "#1D1D1F" << "/v1/chat/completions" << "grok-4-1-fast-reasoning" << chat;
        QTest::newRow("glm") << "glm" << "GLM-5" << "🟦" << "#3478F6" << "/api/paas/v4/chat/completions" << "glm-5" << chat;
        // Written as escapes because the second code point is an invisible variation selector,
        // which could get lost in an editor without anyone noticing.
        QTest::newRow("minimax") << "minimax" << "MiniMax" << QStringLiteral("\u24C2\uFE0F") << "#FF3D00" << "/v1/chat/completions" << "MiniMax-M2.5" << chat;
        QTest::newRow("deepseek") << "deepseek" << "DeepSeek" << "🐳" << "#4D6BFE" << "/chat/completions" << "deepseek-chat" << chat;
        QTest::newRow("qwen") << "qwen" << "Qwen" << "🟣" << "#615CED" << "/compatible-mode/v1/chat/completions" << "qwen3.5-plus" << chat;
    }

    void serviceTable()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, emoji);
        QFETCH(QString, color);
        QFETCH(QString, path);
        QFETCH(QString, model);
        QFETCH(int, family);
        MemoryPreferences prefs;
        // The setting ends in a slash and the paths begin with one. The expected address has just
        // one between them, so the slash at the end of the host must be dropped.
        prefs.setValue(AIServiceSettings::hostKey(id), QStringLiteral("http://127.0.0.1:4000/"));
        prefs.setValue(AIServiceSettings::consoleKey(id), QStringLiteral("https://console.invalid/") + id);
        const QList<AIModel> all = AIModels::all(prefs);
        QCOMPARE(all.size(), 8);
        // Finds the row by the position of its id, which also shows that all() and ids() list the
        // services in the same order.
        const AIModel m = all.at(AIModels::ids().indexOf(id));
        QCOMPARE(m.id, id);
        QCOMPARE(m.name, name);
        QCOMPARE(m.emoji, emoji);
        QCOMPARE(m.color, color);
        QCOMPARE(m.apiUrl, QStringLiteral("http://127.0.0.1:4000") + path);
        QCOMPARE(m.model, model);
        QCOMPARE(m.consoleUrl, QStringLiteral("https://console.invalid/") + id);
        QCOMPARE(int(m.family()), family);
        QCOMPARE(AIModels::find(prefs, id)->apiUrl, m.apiUrl);
    }

    void tableOrderAndUnknownIds()
    {
        QCOMPARE(AIModels::ids(),
            QStringList({"claude", "chatgpt", "gemini", "grok", "glm", "minimax", "deepseek", "qwen"}));
        MemoryPreferences prefs;
        // Ids are matched with their case: "claude" is in the table, "Claude" is not.
        QVERIFY(!AIModels::find(prefs, QStringLiteral("Claude")));
        QCOMPARE(AIModel::familyOf(QStringLiteral("other")), AIFamily::Unknown);
        // Without settings every service has a public https address.
        for (const AIModel &m : AIModels::all(prefs))
            QVERIFY2(m.apiUrl.startsWith(u"https://") && m.consoleUrl.startsWith(u"https://"), qPrintable(m.id));
    }

    void hostSettings_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("base"); // empty: refused
        // A path prefix is kept and just the final slash goes, so the chat path is later added
        // after "/proxy".
        QTest::newRow("https with port and prefix") << "https://gw.example:8443/proxy/" << "https://gw.example:8443/proxy";
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("http to ::1") << "http://[::1]:8080" << "http://[::1]:8080";
        QTest::newRow("http to localhost") << "http://localhost:1" << "http://localhost:1";
        // Plain http passes for the three loopback forms above. Other hosts need https, even one
        // in a private network as in the next row.
        QTest::newRow("http to another host") << "http://api.example.com" << "";
        QTest::newRow("http to a private address") << "http://10.0.0.1" << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << "";
        QTest::newRow("no scheme") << "127.0.0.1:8080" << "";
        QTest::newRow("user info") << "https://user:pw@api.example.com" << "";
        QTest::newRow("query") << "https://api.example.com/?key=1" << "";
    }

    void hostSettings()
    {
        QFETCH(QString, value);
        QFETCH(QString, base);
        QCOMPARE(AIServiceSettings::checkedHost(value).value_or(QString()), base);
        MemoryPreferences prefs;
        prefs.setValue(AIServiceSettings::hostKey(QStringLiteral("deepseek")), value);
        LogCapture log;
        const AIModel m = *AIModels::find(prefs, QStringLiteral("deepseek"));
        // A refused setting leaves the address empty. It does not fall back to the public host, so
        // a mistyped setting does not quietly send requests elsewhere.
        QCOMPARE(m.apiUrl, base.isEmpty() ? QString() : base + QStringLiteral("/chat/completions"));
        // Checks both directions: the warning appears for a refused value and stays away for an
        // accepted one.
        QCOMPARE(log.contains(QStringLiteral("[AI] The host setting of deepseek is not usable")), base.isEmpty());
    }

    void environmentOverridesTheSettings()
    {
        MemoryPreferences prefs;
        prefs.setValue(AIServiceSettings::hostKey(QStringLiteral("grok")), QStringLiteral("http://127.0.0.1:1"));
        // The variable name ends in the id in capitals, GROK for grok. It has to win over the
        // setting made above, which differs in the port.
        qputenv("OSKEL_AI_HOST_GROK", "http://127.0.0.1:2");
        qputenv("OSKEL_AI_CONSOLE_GROK", "https://console.invalid/env");
        const AIModel m = *AIModels::find(prefs, QStringLiteral("grok"));
        // The variables are removed before the comparisons, because a failing QCOMPARE leaves the
        // function at once and would leave them set for the rest of the process.
        qunsetenv("OSKEL_AI_HOST_GROK");
        qunsetenv("OSKEL_AI_CONSOLE_GROK");
        QCOMPARE(m.apiUrl, QStringLiteral("http://127.0.0.1:2/v1/chat/completions"));
        QCOMPARE(m.consoleUrl, QStringLiteral("https://console.invalid/env"));
        // With the variable gone the stored setting counts again, so the environment is read at
        // each lookup and not kept from the first.
        QCOMPARE(AIModels::find(prefs, QStringLiteral("grok"))->apiUrl,
            QStringLiteral("http://127.0.0.1:1/v1/chat/completions"));
    }
};

// Creates an application without a GUI: the tasks need an event loop, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(TstAIStore)
#include "tst_ai_store.moc"
