// The AI screens' controllers against the fake AI service on 127.0.0.1: what each screen shows
// and what its controls do, without pixels.
#include "support/fake_ai_provider.h"

#include "core/manual_clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "screens/ai/ai_chat_detail_controller.h"
#include "screens/ai/ai_conversation_list_controller.h"
#include "screens/ai/ai_hub.h"
#include "screens/ai/ai_key_editor.h"
#include "screens/ai/ai_markdown.h"
#include "screens/ai/ai_model_select_controller.h"
#include "screens/row_list_model.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_service_settings.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// Builds a 200 answer whose JSON is {"choices":[{"message":{"content": text}}]}. Indexing a null
// nlohmann value with a number turns it into an array, so the nesting needs no setup.
FakeProvider::Answer chatReply(const QString &text)
{
    Json body;
    body["choices"][0]["message"]["content"] = text.toStdString();
    return {200, FakeProvider::json(body)};
}

// Reads one role from the top row to the bottom and turns the values into text. Booleans and
// numbers therefore have to be expected as strings, such as "true" or "3".
QStringList column(const RowListModel *model, const QString &role)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out.append(model->get(row, role).toString());
    return out;
}

} // namespace

// init builds a new set of fakes and a new hub before a test function runs, once per data row, so
// no conversation, key or request carries over. The tests act through controllers made by the hub,
// then look at the fake provider's recorded requests, at the signals, or at the database through a
// second AIDatabase.
class TstAIScreens : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeProvider> m_fake;
    std::unique_ptr<MemoryPreferences> m_prefs;
    std::unique_ptr<MemorySecureStore> m_secure;
    std::unique_ptr<ManualClock> m_clock;
    // Built from the objects above and declared after them, so even implicit destruction takes the
    // hub down before what it was given.
    std::unique_ptr<AIHub> m_hub;

    // Opens another AIDatabase on the hub's directory, so a check sees what reached the file, not
    // what a controller holds in memory. The temporary lives until the end of the full expression,
    // which is long enough because callers block in waitFor there.
    AIDatabase db() const { return AIDatabase(m_dir->path()); }
    QString storedKey(const QString &id) { return QCoro::waitFor(m_secure->read(QStringLiteral("ai_key_") + id)).value_or("<none>"); }

    // An empty id starts a new conversation, whose id the controller then reports through
    // conversationId(). The parent is null, so the returned pointer is the owner and a test can
    // close the screen with reset().
    std::unique_ptr<AIChatDetailController> chat(const QString &conversationId = QString())
    {
        return std::unique_ptr<AIChatDetailController>(
            m_hub->createChatController(QStringLiteral("deepseek"), conversationId, nullptr));
    }
    std::unique_ptr<AIConversationListController> list(const QString &id = QStringLiteral("deepseek"))
    {
        std::unique_ptr<AIConversationListController> c(m_hub->createListController(id, nullptr));
        return c;
    }
    // Sends and waits until the request is answered (or refused before one went out).
    void sendAndWait(AIChatDetailController &c, const QString &text)
    {
        // Both the count and the spy have to be taken before send. loading() is also false before
        // the send has begun, so the wait asks for a new request and two changed signals as well;
        // otherwise it could end at once.
        const qsizetype before = m_fake->requests.size();
        QSignalSpy done(&c, &AIChatDetailController::changed);
        c.send(text);
        QTRY_VERIFY(!c.loading() && m_fake->requests.size() > before && done.size() >= 2);
    }
    void reloaded(AIConversationListController &c)
    {
        // The spy is connected before reload(), so a changed signal counts whether it comes during
        // the call or later from the event loop.
        QSignalSpy changed(&c, &AIConversationListController::changed);
        c.reload();
        QTRY_VERIFY(!changed.isEmpty());
    }
    // Writes the row straight to the database without any chat controller, which lets a test
    // choose the id and the date itself.
    void saveConversation(const QString &id, const QString &title, const QDateTime &at,
                          const QString &model = QStringLiteral("deepseek"))
    {
        QCoro::waitFor(db().saveConversation(AIConversation{id, model, title, at}));
    }

private slots:
    // The order matters at the end: the hub is made last, from the preferences, store, directory
    // and clock that must already exist.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_fake = std::make_unique<FakeProvider>();
        m_prefs = std::make_unique<MemoryPreferences>();
        // Points the host setting of every known service at the fake, so a send from any of them
        // arrives there and not at a public address.
        for (const QString &id : AIModels::ids())
            m_prefs->setValue(AIServiceSettings::hostKey(id), m_fake->base());
        m_secure = std::make_unique<MemorySecureStore>();
        // Only deepseek gets a key. Most tests use that service for this reason, and
        // noKeyAsksForOne uses grok because it has none.
        m_secure->set(QStringLiteral("ai_key_deepseek"), QStringLiteral("sk-deep"));
        m_clock = std::make_unique<ManualClock>();
        // The one ManualClock fills both of the last two parts, so they cannot disagree about the
        // time.
        m_hub = std::make_unique<AIHub>(AIHub::Parts{*m_prefs, *m_secure, m_dir->path(), m_clock.get(), m_clock.get()});
    }
    void cleanup()
    {
        // The hub goes first because it was built on the other objects. The preferences, secure
        // store and clock stay until the next init replaces them, when no hub refers to them any
        // more.
        m_hub.reset();
        m_fake.reset();
        m_dir.reset();
    }

    // The first message names the conversation: at most 20 UTF-16 units whole, else cut to 20
    // and "..."; the conversation exists even when its first request fails.
    void firstMessageTitlesTheConversation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        // The typed text is 23 units long with its spaces. It is trimmed before it is measured,
        // which leaves exactly 20, so no dots are added.
        QTest::newRow("20 units") << "  12345678901234567890 " << 200 << "12345678901234567890";
        QTest::newRow("21 units") << "123456789012345678901" << 200 << "12345678901234567890...";
        // These characters take one UTF-16 unit each, so 21 of them are cut after the twentieth
        // just like the digits, although their UTF-8 form is three times as long.
        QTest::newRow("21 Chinese") << "一二三四五六七八九十一二三四五六七八九十一" << 200 << "一二三四五六七八九十一二三四五六七八九十...";
        QTest::newRow("request failed") << "exactly twenty chars" << 500 << "exactly twenty chars";
    }
    void firstMessageTitlesTheConversation()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, title);
        // The failing row gets an empty JSON object with its status, so there is no reply text to
        // find; the title has to come from the typed message alone.
        m_fake->answerWith(status == 200 ? chatReply(QStringLiteral("ok")) : FakeProvider::Answer{status, "{}"});
        auto c = chat();
        sendAndWait(*c, typed);
        auto l = list();
        reloaded(*l);
        // Comparing with a one-element list also proves that a single send made one conversation
        // and not two.
        QCOMPARE(column(l->conversations(), QStringLiteral("title")), QStringList{title});
        QCOMPARE(column(l->conversations(), QStringLiteral("conversationId")), QStringList{c->conversationId()});
    }

    // Newest first, each dated year/month/day without leading zeros; other services' apart.
    void listShowsDatesNewestFirst()
    {
        // The dates are chosen so that sorting their displayed text would fail: as text "2026/3/5"
        // is greater than "2026/12/25", yet December has to come first.
        saveConversation(QStringLiteral("a"), QStringLiteral("March"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
        saveConversation(QStringLiteral("b"), QStringLiteral("December"), QDateTime(QDate(2026, 12, 25), QTime(23, 59)));
        saveConversation(QStringLiteral("c"), QStringLiteral("New year"), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
        // This row is the newest of the four, so it would head the list if the filter by service
        // were missing.
        saveConversation(QStringLiteral("d"), QStringLiteral("other"), QDateTime(QDate(2027, 2, 1), QTime(0, 0)),
                         QStringLiteral("grok"));
        auto l = list();
        QVERIFY(!l->empty()); // not loaded yet: no "没有历史对话" flash
        reloaded(*l);
        QCOMPARE(l->title(), QStringLiteral("DeepSeek 对话"));
        QCOMPARE(column(l->conversations(), QStringLiteral("date")), QStringList({"2027/1/1", "2026/12/25", "2026/3/5"}));
        QCOMPARE(column(l->conversations(), QStringLiteral("title")), QStringList({"New year", "December", "March"}));
        // A service without rows is loaded as well, which shows that empty() turns true once a
        // load has found nothing.
        auto empty = list(QStringLiteral("qwen"));
        reloaded(*empty);
        QVERIFY(empty->empty());
    }

    // Badges count each service's conversations; a delete shows at once and in the next count.
    void countsFollowDeletes()
    {
        // Makes c0, c1 and c2 on 5, 6 and 7 March, so newest first is c2, c1, c0.
        for (int i = 0; i < 3; ++i)
            saveConversation(QStringLiteral("c%1").arg(i), QStringLiteral("t%1").arg(i),
                             QDateTime(QDate(2026, 3, 5 + i), QTime(8, 0)));
        // Gives c1 a message, so the later delete has something to remove besides the conversation
        // row.
        QCoro::waitFor(db().saveMessage(AIMessage::create(QStringLiteral("c1"), "user", "q", m_clock->now())));
        std::unique_ptr<AIModelSelectController> select(m_hub->createSelectController(nullptr));
        // The tester watches the model from here on and fails the test if its row signals and its
        // contents disagree. The list and message models below get the same check.
        QAbstractItemModelTester servicesTester(select->services());
        // The services are listed before any count has been loaded, in the order of
        // AIModels::ids().
        QCOMPARE(column(select->services(), QStringLiteral("serviceId")), AIModels::ids());
        QSignalSpy counted(select.get(), &AIModelSelectController::countedChanged);
        select->reload();
        QTRY_COMPARE(counted.size(), 1);
        // deepseek is the seventh id, so its 3 stands in the seventh place and the other services
        // show 0.
        QCOMPARE(column(select->services(), QStringLiteral("count")), QStringList({"0", "0", "0", "0", "0", "0", "3", "0"}));

        auto l = list();
        QAbstractItemModelTester listTester(l->conversations());
        reloaded(*l);
        l->remove(QStringLiteral("c1"));
        // Without another reload, c1 disappears from c2, c1, c0 and the order of the rest is kept.
        QTRY_COMPARE(column(l->conversations(), QStringLiteral("conversationId")), QStringList({"c2", "c0"}));
        QVERIFY(QCoro::waitFor(db().loadMessages(QStringLiteral("c1"))).isEmpty());
        select->reload();
        // The selector keeps its old number until it is asked again; the new count is 3 - 1 = 2.
        QTRY_COMPARE(select->count(QStringLiteral("deepseek")), 2);
    }

    void sendsAreIgnoredWhileAReplyIsAwaited()
    {
        // Requests stay open until answerHeld, which gives the test a stable moment at which a
        // reply is awaited.
        m_fake->holdAll();
        auto c = chat();
        QAbstractItemModelTester messagesTester(c->messages());
        QSignalSpy started(c.get(), &AIChatDetailController::sendStarted);
        QSignalSpy scroll(c.get(), &AIChatDetailController::scrollRequested);
        c->send(QStringLiteral("one"));
        // send() returns before the request has arrived, so the test waits for it before checking
        // loading().
        QTRY_COMPARE(m_fake->requests.size(), 1);
        QVERIFY(c->loading());
        QCOMPARE(started.size(), 1);
        // This text is dropped and not queued: after the reply there is still one request, one
        // sendStarted and no "two" among the messages.
        c->send(QStringLiteral("two"));
        c->send(QStringLiteral("   "));
        QVERIFY(m_fake->answerHeld(chatReply(QStringLiteral("reply"))));
        QTRY_VERIFY(!c->loading());
        QCOMPARE(m_fake->requests.size(), 1);
        QCOMPARE(started.size(), 1);
        QCOMPARE(column(c->messages(), QStringLiteral("content")), QStringList({"one", "reply"}));
        QCOMPARE(column(c->messages(), QStringLiteral("isUser")), QStringList({"true", "false"}));
        // The second scroll request may arrive after loading() has turned false, hence the wait.
        QTRY_COMPARE(scroll.size(), 2); // the user message, the reply
    }

    void replyIsStoredAfterTheScreenClosed()
    {
        m_fake->holdAll();
        auto c = chat();
        // The id is read while the controller still exists; it is the only handle on the
        // conversation after reset().
        const QString id = c->conversationId();
        c->send(QStringLiteral("question"));
        // The request has to be out before the screen closes, as the case under test is a reply
        // that arrives with no controller left.
        QTRY_COMPARE(m_fake->requests.size(), 1);
        c.reset();
        QVERIFY(m_fake->answerHeld(chatReply(QStringLiteral("late reply"))));
        // The expression is evaluated again on every try, so the database is reloaded until the
        // question and the late reply are both stored.
        QTRY_COMPARE(QCoro::waitFor(db().loadMessages(id)).size(), 2);

        // Opened again from the list: both, oldest first, and a scroll to the newest.
        auto again = chat(id);
        // The spy is in place before open(), which loads the stored messages and then asks for the
        // scroll.
        QSignalSpy scroll(again.get(), &AIChatDetailController::scrollRequested);
        again->open();
        QTRY_COMPARE(scroll.size(), 1);
        QCOMPARE(column(again->messages(), QStringLiteral("content")), QStringList({"question", "late reply"}));
    }

    // Without a key the key dialog instead of a request; saving stores the trimmed text.
    void noKeyAsksForOne()
    {
        m_fake->answerWith(chatReply(QStringLiteral("hi")));
        std::unique_ptr<AIChatDetailController> c(m_hub->createChatController(QStringLiteral("grok"), {}, nullptr));
        QSignalSpy needed(c.get(), &AIChatDetailController::keyNeeded);
        QSignalSpy started(c.get(), &AIChatDetailController::sendStarted);
        c->send(QStringLiteral("hello"));
        // keyNeeded takes the place of sendStarted: nothing reaches the provider, and the screen
        // does not report a send that has begun.
        QTRY_COMPARE(needed.size(), 1);
        QCOMPARE(started.size(), 0);
        QVERIFY(m_fake->requests.isEmpty());

        std::unique_ptr<AIKeyEditor> editor(m_hub->createKeyEditor(nullptr));
        // begin() returns false for an id that is not in the service table, so the editor does not
        // open for it.
        QVERIFY(!editor->begin(QStringLiteral("nope")));
        QVERIFY(editor->begin(QStringLiteral("grok")));
        QCOMPARE(editor->title(), QStringLiteral("输入 Grok API Key"));
        QCOMPARE(editor->hint(), QStringLiteral("xai-..."));
        QSignalSpy saved(editor.get(), &AIKeyEditor::saved);
        editor->save(QStringLiteral("  xai-typed \n"));
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(storedKey(QStringLiteral("grok")), QStringLiteral("xai-typed"));
        QVERIFY(m_fake->requests.isEmpty()); // saving sends nothing

        // The same controller is used again without being rebuilt, so the key must be looked up
        // when sending and not remembered from the first attempt.
        sendAndWait(*c, QStringLiteral("hello"));
        QCOMPARE(m_fake->requests.last().header("authorization"), QByteArray("Bearer xai-typed"));
    }

    // A refused key offers its replacement; once replaced, the next send uses the new key.
    void refusedKeyCanBeReplaced_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
        // Just 401 and 403 count as a refused key. A 429 or a 500 says nothing about the key, so
        // no replacement is offered for them.
        QTest::newRow("401") << 401 << true;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("429") << 429 << false;
        QTest::newRow("500") << 500 << false;
    }
    void refusedKeyCanBeReplaced()
    {
        QFETCH(int, status);
        QFETCH(bool, refused);
        m_fake->answerWith({status, "{}"});
        auto c = chat();
        QSignalSpy failed(c.get(), &AIChatDetailController::failed);
        c->send(QStringLiteral("q"));
        QTRY_COMPARE(failed.size(), 1);
        // The second argument of failed tells whether the key was refused; the first is the text
        // to show, which differs between 401 and 403.
        QCOMPARE(failed.first().at(1).toBool(), refused);
        if (!refused)
            return;
        QCOMPARE(failed.first().at(0).toString(),
                 status == 401 ? QStringLiteral("API Key 无效或已过期，请检查后重新输入")
                               : QStringLiteral("没有访问权限，请检查 API Key 是否有对应模型的权限"));
        std::unique_ptr<AIKeyEditor> editor(m_hub->createKeyEditor(nullptr));
        QVERIFY(editor->begin(QStringLiteral("deepseek")));
        QSignalSpy saved(editor.get(), &AIKeyEditor::saved);
        editor->save(QStringLiteral("sk-right"));
        QTRY_COMPARE(saved.size(), 1);
        // The provider has to be given a good answer before the next send, otherwise it would go
        // on refusing the new key too.
        m_fake->answerWith(chatReply(QStringLiteral("welcome")));
        sendAndWait(*c, QStringLiteral("again"));
        QCOMPARE(m_fake->requests.last().header("authorization"), QByteArray("Bearer sk-right"));
        // The question that failed stays in the conversation without a reply after it, and the
        // failure adds no row of its own.
        QCOMPARE(column(c->messages(), QStringLiteral("content")), QStringList({"q", "again", "welcome"}));
    }

    // A reply is drawn from its Markdown; copying gives the stored text.
    void repliesAreDrawnFromMarkdown()
    {
        const QString reply = QStringLiteral("# Title\n\n- one\n- **two**\n\n```\nint x = 1;\n```\n\n[docs](https://example.org/a)\n");
        m_fake->answerWith(chatReply(reply));
        auto c = chat();
        sendAndWait(*c, QStringLiteral("q"));
        // Row 0 is the user's message and row 1 the reply. Only the reply has rich text.
        const QString rich = c->messages()->get(1, QStringLiteral("richText")).toString();
        // The parts stand for a heading, a list item, bold text, the code and the link, then the
        // link colour and the code background. QVERIFY2 names the part that is not found.
        for (const char *part : {"<h1", "<li", "font-weight:700", "int x = 1;", "href=\"https://example.org/a\"",
                                 "color:#3b82f6", "background-color:rgba(128,128,128"})
            QVERIFY2(rich.contains(QLatin1String(part)), part);
        QVERIFY(!rich.contains(QLatin1String("```")));
        QCOMPARE(c->messages()->get(0, QStringLiteral("richText")).toString(), QString()); // the user's: plain
        c->copyMessage(1);
        // The clipboard receives the Markdown source, with its marks and its final line break, and
        // not the text as drawn.
        QCOMPARE(QGuiApplication::clipboard()->text(), reply);
        QCOMPARE(QCoro::waitFor(db().loadMessages(c->conversationId())).last().content, reply);
    }

    void onlyCtrlEnterSends_data()
    {
        // Keys and modifiers travel as plain integers because sendsOnKey takes them in that form.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Enter: a line break") << int(Qt::Key_Return) << 0 << false << false;
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false;
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << true;
        // The keypad key has its own code and adds KeypadModifier, so the rule must not compare
        // the modifiers with Ctrl alone.
        QTest::newRow("Ctrl+keypad Enter") << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier)
                                           << false << true;
        // While text is being composed, Enter can belong to the input method, so even Ctrl+Enter
        // must not send half-finished text.
        QTest::newRow("Ctrl+Enter while composing") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << false;
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << false << false;
    }
    void onlyCtrlEnterSends()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, composing);
        QFETCH(bool, sends);
        QCOMPARE(AIChatDetailController::sendsOnKey(key, modifiers, composing), sends);
    }
};

// This main creates a GUI application, which the clipboard check needs; the store tests manage
// without one.
QTEST_MAIN(TstAIScreens)
#include "tst_ai_screens.moc"
