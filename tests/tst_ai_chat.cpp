/*
 * Runs AIChat against a real client, key store and database, with a fake provider answering its
 * requests, so that a send is checked from the key lookup to the stored rows. The setup points the
 * host of each service at the fake and stores a key for deepseek only. A test then sets the
 * answer, sends, and compares the outcome, the messages the chat holds and those read back from
 * the database. Time comes from a manual clock, so stored times can be compared exactly.
 */
#include "support/fake_ai_provider.h"

#include "core/manual_clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/ai/ai_chat.h"
#include "services/ai/ai_client.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_key_store.h"
#include "services/ai/ai_service_settings.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;
using Outcome = AIChat::Outcome;

// Answers in the chat-completions form, which fits both services used here, deepseek and grok.
// Indexing a null Json creates the levels on the way, giving
// {"choices":[{"message":{"content":"hi"}}]} for "hi".
FakeProvider::Answer chatReply(const QString &text)
{
    Json body;
    body["choices"][0]["message"]["content"] = text.toStdString();
    return {200, FakeProvider::json(body)};
}

// Flattens messages to strings such as "user:one", so one comparison checks order, role and text
// and leaves the other fields out.
QStringList roles(const QList<AIMessage> &messages)
{
    QStringList out;
    for (const AIMessage &m : messages)
        out.append(m.role + u':' + m.content);
    return out;
}

} // namespace

class TstAIChat : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeProvider> m_fake;
    // Not renewed between tests; init() overwrites the host of each service, so no address of an
    // earlier fake remains.
    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    std::unique_ptr<AIKeyStore> m_keys;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<AIClient> m_client;
    std::unique_ptr<AIDatabase> m_db;

    // Without a conversation the chat begins a new one; with one it reopens it, and load() has to
    // fetch its messages. A null db means the fixture's own. The result of find() is dereferenced
    // at once, so id must be a known service.
    std::unique_ptr<AIChat> chat(const QString &id = QStringLiteral("deepseek"),
        std::optional<AIConversation> conversation = std::nullopt, AIDatabase *db = nullptr)
    {
        return std::make_unique<AIChat>(*AIModels::find(m_prefs, id), conversation, db ? *db : *m_db, *m_keys,
            *m_client, *m_clock);
    }
    // Blocks in an event loop, in which the fake can answer. A send whose answer is held would not
    // come back from here, so those tests use startTask().
    AIChat::SendResult send(AIChat &c, const QString &text) { return QCoro::waitFor(c.send(text)); }
    QList<AIConversation> stored(const QString &id = QStringLiteral("deepseek"))
    {
        return QCoro::waitFor(m_db->loadConversations(id));
    }
    QList<AIMessage> storedMessages(const QString &conversationId)
    {
        return QCoro::waitFor(m_db->loadMessages(conversationId));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_fake = std::make_unique<FakeProvider>();
        for (const QString &id : AIModels::ids())
            m_prefs.setValue(AIServiceSettings::hostKey(id), m_fake->base());
        // Starts from an empty store, as a grok key left by an earlier test would turn the no-key
        // cases into real sends.
        m_secure = MemorySecureStore();
        m_secure.set(QStringLiteral("ai_key_deepseek"), QStringLiteral("sk-deep"));
        m_keys = std::make_unique<AIKeyStore>(m_secure);
        m_clock = std::make_unique<ManualClock>();
        m_client = std::make_unique<AIClient>(*m_clock);
        m_db = std::make_unique<AIDatabase>(m_dir->path());
    }

    // Closes the database before the folder with its files is removed, and the client before the
    // fake it talks to. Left to the next init(), the folder would be replaced while the old
    // database was still open.
    void cleanup()
    {
        m_db.reset();
        m_client.reset();
        m_fake.reset();
        m_dir.reset();
    }

    // A missing entry and a stored empty text must both count as having no key.
    void withoutAKeyNothingIsSent_data()
    {
        QTest::addColumn<bool>("storedEmpty");
        QTest::newRow("no key") << false;
        QTest::newRow("empty key") << true;
    }

    void withoutAKeyNothingIsSent()
    {
        QFETCH(bool, storedEmpty);
        if (storedEmpty)
            m_secure.set(QStringLiteral("ai_key_grok"), QString());
        auto c = chat(QStringLiteral("grok"));
        QCOMPARE(send(*c, QStringLiteral("hello")).outcome, Outcome::NeedsKey);
        // The refusal leaves no trace: no message, no request and no conversation row. The same
        // text can therefore be sent again below without appearing twice.
        QVERIFY(c->messages().isEmpty());
        QVERIFY(!c->isLoading());
        QVERIFY(m_fake->requests.isEmpty());
        QVERIFY(stored(QStringLiteral("grok")).isEmpty());
        // Once a key is stored the same chat sends.
        m_secure.set(QStringLiteral("ai_key_grok"), QStringLiteral("sk-grok"));
        m_fake->answerWith(chatReply(QStringLiteral("hi")));
        QCOMPARE(send(*c, QStringLiteral("hello")).outcome, Outcome::Replied);
    }

    void emptyTextIsIgnored()
    {
        auto c = chat();
        QCOMPARE(send(*c, QStringLiteral("  \n ")).outcome, Outcome::Ignored);
        QVERIFY(m_fake->requests.isEmpty());
    }

    void exchangesAreStoredAndTheConversationOnce()
    {
        m_fake->answerWith(chatReply(QStringLiteral("答案一")));
        auto c = chat();
        QSignalSpy started(c.get(), &AIChat::sendStarted);
        const QString first = QStringLiteral("  这是一个超过二十个字符的问题，标题应当被截断吗？ ");
        const AIChat::SendResult r = send(*c, first);
        QCOMPARE(r.outcome, Outcome::Replied);
        QCOMPARE(r.text, QStringLiteral("答案一"));
        QCOMPARE(started.size(), 1);
        QVERIFY(!c->isLoading());
        const QString trimmed = first.trimmed();
        // The title is the first 20 characters of the trimmed text plus three dots; this text has
        // 24, so the last four are cut. The clock has not moved since the send, so now() is still
        // the stored time.
        const AIConversation expected{c->conversationId(), QStringLiteral("deepseek"), trimmed.left(20) + QStringLiteral("..."),
            m_clock->now()};
        QCOMPARE(stored(), QList<AIConversation>{expected});
        QCOMPARE(roles(c->messages()), QStringList({"user:" + trimmed, QStringLiteral("assistant:答案一")}));
        QCOMPARE(storedMessages(c->conversationId()), c->messages());
        QCOMPARE(c->messages().first().conversationId, c->conversationId());

        // The next exchange sends the whole conversation and keeps the conversation's row.
        m_clock->advance(5000);
        m_fake->answerWith(chatReply(QStringLiteral("答案二")));
        QCOMPARE(send(*c, QStringLiteral("第二个问题")).outcome, Outcome::Replied);
        // The first question, its answer and the new question make 3.
        QCOMPARE(m_fake->requests.last().json()["messages"].size(), 3u);
        // The clock is 5 seconds further on, so an equal row shows that a later exchange changes
        // neither title nor time.
        QCOMPARE(stored(), QList<AIConversation>{expected});
        QCOMPARE(roles(storedMessages(c->conversationId())),
            QStringList({"user:" + trimmed, QStringLiteral("assistant:答案一"), QStringLiteral("user:第二个问题"),
                QStringLiteral("assistant:答案二")}));

        // Opened again from the store, it continues where it was.
        auto again = chat(QStringLiteral("deepseek"), expected);
        QCoro::waitFor(again->load());
        QCOMPARE(again->messages(), storedMessages(c->conversationId()));
        m_fake->answerWith(chatReply(QStringLiteral("答案三")));
        QCOMPARE(send(*again, QStringLiteral("third")).outcome, Outcome::Replied);
        // Four messages came from the store, and the new one makes 5.
        QCOMPARE(m_fake->requests.last().json()["messages"].size(), 5u);
        QCOMPARE(stored(), QList<AIConversation>{expected});
    }

    void failedFirstMessageStillCreatesTheConversation()
    {
        m_fake->answerWith({500, "{}"});
        auto c = chat();
        // Exactly 20 characters, the longest text that becomes a title without being cut and
        // without dots.
        const AIChat::SendResult r = send(*c, QStringLiteral("exactly twenty chars"));
        QCOMPARE(r.outcome, Outcome::Failed);
        QCOMPARE(r.text, QStringLiteral("DeepSeek 服务器内部错误，请稍后再试"));
        QVERIFY(!c->isLoading());
        QCOMPARE(stored().size(), 1);
        QCOMPARE(stored().first().title, QStringLiteral("exactly twenty chars"));
        // The question is stored although the request failed; the error text is returned to the
        // caller and does not become an assistant message.
        QCOMPARE(roles(storedMessages(c->conversationId())), QStringList{"user:exactly twenty chars"});
        QCOMPARE(roles(c->messages()), QStringList{"user:exactly twenty chars"});
    }

    void sendingWhileWaitingDoesNothing()
    {
        m_fake->holdAll();
        auto c = chat();
        const auto first = startTask(c->send(QStringLiteral("one")));
        // Makes sure the first send is really waiting for its answer before the second one is
        // tried.
        QTRY_COMPARE(m_fake->requests.size(), 1);
        QVERIFY(c->isLoading());
        QCOMPARE(send(*c, QStringLiteral("two")).outcome, Outcome::Ignored);
        QVERIFY(m_fake->answerHeld(chatReply(QStringLiteral("reply"))));
        QTRY_VERIFY(first->has_value());
        QCOMPARE((*first)->outcome, Outcome::Replied);
        QCOMPARE(m_fake->requests.size(), 1);
        QCOMPARE(roles(c->messages()), QStringList({"user:one", "assistant:reply"}));
    }

    void replyIsStoredWhenNobodyWaits()
    {
        m_fake->holdAll();
        auto c = chat();
        // Copied now, because the chat is destroyed before the rows are read.
        const QString conversationId = c->conversationId();
        const auto result = startTask(c->send(QStringLiteral("question")));
        QTRY_COMPARE(m_fake->requests.size(), 1);
        c.reset(); // the screen closed
        QVERIFY(m_fake->answerHeld(chatReply(QStringLiteral("late reply"))));
        // The send has to finish and store the reply without its chat object, so nothing it does
        // after the wait may depend on that object being alive.
        QTRY_VERIFY(result->has_value());
        QCOMPARE((*result)->outcome, Outcome::Replied);
        QCOMPARE(roles(storedMessages(conversationId)), QStringList({"user:question", "assistant:late reply"}));
    }

    void storeFailureStopsBeforeTheRequest()
    {
        // A documents "folder" that is a file: the database cannot be opened.
        const QString blocker = m_dir->filePath(QStringLiteral("file"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // No folder can be created beneath a plain file, whatever rights the user running the test
        // has.
        AIDatabase broken(blocker + QStringLiteral("/docs"));
        auto c = chat(QStringLiteral("deepseek"), std::nullopt, &broken);
        const AIChat::SendResult r = send(*c, QStringLiteral("q"));
        QCOMPARE(r.outcome, Outcome::Failed);
        QVERIFY2(r.text.startsWith(QStringLiteral("无法保存对话：")), qPrintable(r.text));
        QVERIFY(!c->isLoading());
        // Storing the question comes before the request, so a failed write means the provider is
        // not asked. The second send must give Failed again; Ignored would mean that the chat
        // still counted as busy.
        QVERIFY(m_fake->requests.isEmpty());
        // The user can try again: nothing is stuck.
        QCOMPARE(send(*c, QStringLiteral("q")).outcome, Outcome::Failed);
    }
};

QTEST_GUILESS_MAIN(TstAIChat)
#include "tst_ai_chat.moc"
