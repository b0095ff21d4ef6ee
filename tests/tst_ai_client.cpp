/*
 * Checks AIClient::callAI() against a fake provider on loopback: the exact request for each
 * service, which replies are accepted, the text shown for each failure, and the time limit. The
 * setup points the host of each service at the fake and gives the client a manual clock, so a
 * timeout happens only when a test moves the time. The data-driven tests set an answer, make one
 * call through the fixture's helpers and compare the result with what the fake received. Log lines
 * are captured during each test and searched for the key and the address afterwards, so each case
 * also checks the logging.
 */
#include "support/fake_ai_provider.h"

#include "core/logging.h"
#include "core/manual_clock.h"
#include "platform/preferences.h"
#include "services/ai/ai_client.h"
#include "services/ai/ai_model.h"
#include "services/ai/ai_service_settings.h"

#include <QCoro/QCoroTask>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

const QString kKey = QStringLiteral("sk-test-Key_0123456789");
const QString kConsole = QStringLiteral("http://127.0.0.1:9/console");

// The conversation id and the time are fixed because neither appears in a request; only role and
// content do.
AIMessage message(const QString &role, const QString &content)
{
    return AIMessage::create(QStringLiteral("conv"), role, content, QDateTime::fromMSecsSinceEpoch(1));
}

// A conversation whose newest user message comes after an earlier exchange.
QList<AIMessage> conversation()
{
    // The Chinese text and the inner quotes exercise encoding and escaping. The last entry is the
    // one call() passes as the newest text.
    return {message(QStringLiteral("user"), QStringLiteral("第一个问题")),
        message(QStringLiteral("assistant"), QStringLiteral("first \"answer\"")),
        message(QStringLiteral("user"), QStringLiteral("newest"))};
}

// Wraps text in the reply form of the family. It takes a Json and not a string, so that a row can
// put null or a number where the text belongs.
Json replyOf(AIFamily family, const Json &text)
{
    Json body;
    switch (family) {
    case AIFamily::Claude:
        body["content"][0]["type"] = "text";
        body["content"][0]["text"] = text;
        break;
    case AIFamily::Gemini:
        body["candidates"][0]["content"]["parts"][0]["text"] = text;
        break;
    // The chat-completions form, shared by chatgpt, grok, glm, minimax, deepseek and qwen.
    default:
        body["choices"][0]["message"]["role"] = "assistant";
        body["choices"][0]["message"]["content"] = text;
        break;
    }
    return body;
}

} // namespace

class TstAIClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeProvider> m_fake;
    std::unique_ptr<MemoryPreferences> m_prefs;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<AIClient> m_client;
    // Created first and released last, so that the setup of the client and the fake is captured
    // too.
    std::unique_ptr<LogCapture> m_log;

    // Looks the model up anew for each call, so a host that a test changes after init() takes
    // effect. The id must be a known one.
    AIModel model(const QString &id) const { return *AIModels::find(*m_prefs, id); }

    // Blocks until the call is finished. The list must not be empty, as its last entry is also
    // passed separately as the newest text.
    AIResult call(const QString &id, const QList<AIMessage> &messages = conversation())
    {
        return QCoro::waitFor(m_client->callAI(model(id), kKey, messages.last().content, messages));
    }

    // The answer has to be set first, since call() returns only after the exchange is over.
    AIResult answered(const QString &id, const FakeProvider::Answer &answer)
    {
        m_fake->answerWith(answer);
        return call(id);
    }

private slots:
    void init()
    {
        m_log = std::make_unique<LogCapture>();
        m_fake = std::make_unique<FakeProvider>();
        m_prefs = std::make_unique<MemoryPreferences>();
        for (const QString &id : AIModels::ids()) {
            m_prefs->setValue(AIServiceSettings::hostKey(id), m_fake->base());
            m_prefs->setValue(AIServiceSettings::consoleKey(id), kConsole);
        }
        m_clock = std::make_unique<ManualClock>();
        m_client = std::make_unique<AIClient>(*m_clock);
    }

    void cleanup()
    {
        // Neither the key nor an address (the Gemini one carries the key) is ever logged.
        for (const QString &line : m_log->lines()) {
            QVERIFY2(!line.contains(kKey) && !line.contains(QStringLiteral("127.0.0.1")), qPrintable(line));
        }
        // The client goes before the fake it may still be connected to.
        m_client.reset();
        m_fake.reset();
        m_log.reset();
    }

    // The host is the same fake for all rows, so the path is what tells the services apart. Gemini
    // alone has the model name in the path instead of the body; the chat-completions services
    // differ in prefix and model name only.
    void requestOfEachFamily_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("modelName");
        QTest::newRow("claude") << "claude" << "/v1/messages" << "claude-sonnet-4-6-latest";
        QTest::newRow("chatgpt") << "chatgpt" << "/v1/chat/completions" << "gpt-5.4";
        QTest::newRow("gemini") << "gemini" << "/v1beta/models/gemini-3.1-pro-preview:generateContent"
                                << "gemini-3.1-pro-preview";
        QTest::newRow("grok") << "grok" << "/v1/chat/completions" << "grok-4-1-fast-reasoning";
        QTest::newRow("glm") << "glm" << "/api/paas/v4/chat/completions" << "glm-5";
        QTest::newRow("minimax") << "minimax" << "/v1/chat/completions" << "MiniMax-M2.5";
        QTest::newRow("deepseek") << "deepseek" << "/chat/completions" << "deepseek-chat";
        QTest::newRow("qwen") << "qwen" << "/compatible-mode/v1/chat/completions" << "qwen3.5-plus";
    }

    void requestOfEachFamily()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        QFETCH(QString, modelName);
        const AIFamily family = AIModel::familyOf(id);
        QCOMPARE(answered(id, {200, FakeProvider::json(replyOf(family, "ok"))}).text, QStringLiteral("ok"));
        QCOMPARE(m_fake->requests.size(), 1);
        const FakeProvider::Request &r = m_fake->requests.first();

        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path(), path);
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        // Claude takes the key in a header of its own together with a version; the others, Gemini
        // included, take it as a bearer token. The absent headers are checked too, so that the key
        // does not go out in both forms.
        if (family == AIFamily::Claude) {
            QCOMPARE(r.header("x-api-key"), kKey.toUtf8());
            QCOMPARE(r.header("anthropic-version"), QByteArray("2023-06-01"));
            QVERIFY(!r.has("authorization"));
        } else {
            QCOMPARE(r.header("authorization"), "Bearer " + kKey.toUtf8());
            QVERIFY(!r.has("x-api-key"));
            QVERIFY(!r.has("anthropic-version"));
        }

        Json expected;
        if (family == AIFamily::Gemini) {
            // The key travels in the query too, and only the newest text is sent.
            QCOMPARE(r.query().queryItemValue(QStringLiteral("key")), kKey);
            QCOMPARE(r.query().queryItems().size(), 1);
            expected["contents"][0]["parts"][0]["text"] = "newest";
        } else {
            // Outside Gemini the address has no query at all, so the key cannot be part of it.
            QVERIFY(!r.target.contains('?'));
            expected["model"] = modelName.toStdString();
            expected["messages"] = Json::array();
            // The whole conversation is expected, oldest first. The ordered Json keeps role before
            // content, the order in which they are set here.
            for (const AIMessage &m : conversation()) {
                Json entry;
                entry["role"] = m.role.toStdString();
                entry["content"] = m.content.toStdString();
                expected["messages"].push_back(entry);
            }
        }
        // Exactly these members, in this order, and nothing else.
        QCOMPARE(QString::fromUtf8(r.body), QString::fromStdString(expected.dump()));
    }

    // The status is 200 in each row; what varies is whether a text stands at the place where the
    // service's family puts it. If not, the text is the message for the user, with the service's
    // display name.
    void replyPath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        const QByteArray json = "application/json";
        // Builds a well-formed reply for the family of id, which need not be the family of the
        // service that is asked.
        const auto reply = [](const char *id, const Json &text) {
            return FakeProvider::json(replyOf(AIModel::familyOf(QString::fromLatin1(id)), text));
        };
        QTest::newRow("chat-completions") << "deepseek" << reply("deepseek", "你好 ✓") << json << true << "你好 ✓";
        QTest::newRow("claude") << "claude" << reply("claude", "line\nbreak") << json << true << "line\nbreak";
        QTest::newRow("gemini") << "gemini" << reply("gemini", "g") << json << true << "g";
        // An empty text is a valid reply, in contrast to the null content further down.
        QTest::newRow("empty reply is a reply") << "qwen" << reply("qwen", "") << json << true << "";
        // UTF-8 whatever the answer declares.
        QTest::newRow("declared latin-1") << "chatgpt" << reply("chatgpt", "你好")
                                          << QByteArray("application/json; charset=iso-8859-1") << true << "你好";
        const QString unexpectedChatGpt = QStringLiteral("ChatGPT 返回了无法识别的回复，请稍后再试");
        QTest::newRow("no choices") << "chatgpt" << QByteArray(R"({"id":"x","object":"chat.completion"})") << json
                                    << false << unexpectedChatGpt;
        QTest::newRow("choices empty") << "chatgpt" << QByteArray(R"({"choices":[]})") << json << false
                                       << unexpectedChatGpt;
        // The path to the content exists, but null is no text and must not pass as an empty reply.
        QTest::newRow("content null") << "chatgpt" << reply("chatgpt", nullptr) << json << false << unexpectedChatGpt;
        QTest::newRow("not json") << "chatgpt" << QByteArray("<html>ok</html>") << QByteArray("text/html") << false
                                  << unexpectedChatGpt;
        // The structure is right, but the byte 0xff cannot occur in UTF-8, so the body must be
        // rejected and not repaired with a replacement character.
        QTest::newRow("invalid utf-8") << "chatgpt" << QByteArray("{\"choices\":[{\"message\":{\"content\":\"\xff\"}}]}")
                                       << json << false << unexpectedChatGpt;
        // Valid JSON in the form of another family: the client looks only where Claude puts its
        // text.
        QTest::newRow("claude in the chat form") << "claude" << reply("chatgpt", "x") << json << false
                                                 << "Claude 返回了无法识别的回复，请稍后再试";
        // A number is not converted, so 42 does not become the reply "42".
        QTest::newRow("gemini text a number") << "gemini" << reply("gemini", 42) << json << false
                                              << "Gemini 返回了无法识别的回复，请稍后再试";
    }

    void replyPath()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        const AIResult result = answered(id, {200, body, contentType});
        QCOMPARE(result.ok, ok);
        // The same field holds the reply or the message for the user; ok tells which.
        QCOMPARE(result.text, text);
    }

    // For a 400 the detail is searched in error.message, then error.msg, then the top-level
    // message, and is put after a full-width colon. Without a detail the bare text remains.
    // Statuses with a text of their own ignore the body, and the others show their number with the
    // detail, if there is one.
    void failureTexts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QString badFormat = QStringLiteral("请求格式错误");
        QTest::newRow("400 error.message") << "deepseek" << 400 << QByteArray(R"({"error":{"message":"bad field"}})")
                                           << "请求格式错误：bad field";
        QTest::newRow("400 empty body") << "deepseek" << 400 << QByteArray() << badFormat;
        QTest::newRow("400 error.msg") << "glm" << 400 << QByteArray(R"({"error":{"code":"1210","msg":"参数有误"}})")
                                       << "请求格式错误：参数有误";
        // Null counts as absent, so the search goes on to msg and finds "m".
        QTest::newRow("400 null message, msg") << "glm" << 400 << QByteArray(R"({"error":{"message":null,"msg":"m"}})")
                                               << "请求格式错误：m";
        // The error object has neither message nor msg, so the top-level message is used.
        QTest::newRow("400 top-level message") << "glm" << 400 << QByteArray(R"({"error":{"code":1},"message":"top"})")
                                               << "请求格式错误：top";
        // An error that is not an object ends the search: "top" is there but is not shown.
        QTest::newRow("400 error not an object") << "glm" << 400 << QByteArray(R"({"error":"plain","message":"top"})")
                                                 << badFormat;
        // A number as message also ends the search, unlike null, which is passed over.
        QTest::newRow("400 message not a text") << "glm" << 400
                                                << QByteArray(R"({"error":{"message":42},"message":"top"})") << badFormat;
        QTest::newRow("400 body a list") << "glm" << 400 << QByteArray(R"([{"message":"x"}])") << badFormat;
        // Some providers may repeat the key in their error text. The detail is shown to the user,
        // so the key in it is replaced by ***.
        QTest::newRow("400 detail echoes the key")
            << "chatgpt" << 400 << FakeProvider::json(Json::parse(R"({"error":{"message":"bad key )" + kKey.toStdString() + R"( here"}})"))
            << "请求格式错误：bad key *** here";
        QTest::newRow("401 whatever the body")
            << "chatgpt" << 401 << QByteArray(R"({"error":{"message":"Incorrect API key provided"}})")
            << "API Key 无效或已过期，请检查后重新输入";
        // The only text here with the console address, which comes from the settings and stands on
        // its own line.
        QTest::newRow("402 console") << "claude" << 402 << QByteArray(R"({"error":{"message":"credit"}})")
                                     << "账户余额不足，请前往 Claude 平台充值\n" + kConsole;
        QTest::newRow("403") << "gemini" << 403 << QByteArray() << "没有访问权限，请检查 API Key 是否有对应模型的权限";
        // Names the model sent in the request, not the display name of the service.
        QTest::newRow("404 names the model") << "qwen" << 404 << QByteArray("{}")
                                             << "模型 \"qwen3.5-plus\" 不存在或已下线，请检查模型名称";
        QTest::newRow("429") << "minimax" << 429 << QByteArray() << "请求过于频繁，请稍后再试";
        QTest::newRow("500") << "glm" << 500 << QByteArray() << "GLM-5 服务器内部错误，请稍后再试";
        QTest::newRow("502") << "minimax" << 502 << QByteArray() << "MiniMax 服务暂时不可用，请稍后再试";
        QTest::newRow("503 grok") << "grok" << 503 << QByteArray(R"({"message":"x"})") << "Grok 服务暂时不可用，请稍后再试";
        QTest::newRow("418 top-level message") << "chatgpt" << 418 << QByteArray(R"({"message":"teapot"})")
                                               << "请求失败 (418)：teapot";
        // The body is not JSON, so it gives no detail and only the number is shown. 504 has no
        // text of its own, unlike 500, 502 and 503.
        QTest::newRow("504 no detail") << "chatgpt" << 504 << QByteArray("gateway") << "请求失败 (504)";
        QTest::newRow("501 error.message") << "chatgpt" << 501 << QByteArray(R"({"error":{"message":"nope"}})")
                                           << "请求失败 (501)：nope";
        // A redirect is not followed: the key would travel along.
        QTest::newRow("301 not followed") << "chatgpt" << 301 << QByteArray() << "请求失败 (301)";
    }

    void failureTexts()
    {
        QFETCH(QString, id);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // A script is used instead of a fixed answer because the redirect row needs one more
        // header.
        m_fake->script = [status, body, this](const FakeProvider::Request &) {
            FakeProvider::Answer answer{status, body};
            // The line break inside the content type starts a second header line, Location. It
            // points back at the fake, so a client that followed it would show up as a second
            // request below.
            if (status == 301)
                answer.contentType = QByteArray("application/json\r\nLocation: ") + m_fake->base().toUtf8() + "/elsewhere";
            return std::optional<FakeProvider::Answer>(answer);
        };
        const AIResult result = call(id);
        QVERIFY(!result.ok);
        QCOMPARE(result.text, text);
        // Only a refusal of the key asks the user for another one.
        QCOMPARE(result.keyRefused, status == 401 || status == 403);
        // One request exactly: no failure is retried, and the redirect is not followed.
        QCOMPARE(m_fake->requests.size(), 1);
    }

    void noAnswerWithinTheTimeLimit()
    {
        m_fake->holdAll();
        const auto result = startTask(m_client->callAI(model(QStringLiteral("deepseek")), kKey, QStringLiteral("q"),
            {message(QStringLiteral("user"), QStringLiteral("q"))}));
        // The clock may move only once the request is out; otherwise the time could pass before
        // the call is waiting.
        QTRY_COMPARE(m_fake->requests.size(), 1);
        // One millisecond short of the limit. The events are processed afterwards so that a call
        // ending too early would be noticed.
        m_clock->advance(AIClient::kTimeLimitMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(!result->has_value());
        // Reaches the limit exactly, which must already end the call.
        m_clock->advance(1);
        QTRY_VERIFY(result->has_value());
        QVERIFY(!(*result)->ok);
        QCOMPARE((*result)->text, QStringLiteral("请求超时，DeepSeek 服务器响应时间过长，请稍后再试"));
        // A late answer changes nothing.
        m_fake->answerHeld({200, FakeProvider::json(replyOf(AIFamily::ChatCompletions, "late"))});
        // The finished call must not leave a timer behind on the clock.
        QCOMPARE(m_clock->activeTimers(), 0);
    }

    void noAnswerAtAll_data()
    {
        QTest::addColumn<QString>("host");
        // A marker, not a host: the test replaces it with the address of a port that nobody
        // listens on.
        QTest::newRow("refused connection") << "refused";
        // The setting has a scheme the client does not use for requests. The user gets the same
        // network text as for a refused connection.
        QTest::newRow("unusable host setting") << "ftp://127.0.0.1:1";
    }

    void noAnswerAtAll()
    {
        QFETCH(QString, host);
        if (host == u"refused") {
            QTcpServer closed;
            // Port 0 lets the system choose a free port. The number is read before close(),
            // because a closed server reports 0; afterwards a connection to it is refused.
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            host = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
            closed.close();
        }
        // Set after init() but before call(), which reads the settings when it looks up the model.
        m_prefs->setValue(AIServiceSettings::hostKey(QStringLiteral("chatgpt")), host);
        const AIResult result = call(QStringLiteral("chatgpt"));
        QVERIFY(!result.ok);
        QCOMPARE(result.text, QStringLiteral("网络连接失败，请检查网络设置后重试"));
        // The fake is running all the while, so an empty list shows that the call did not go to
        // the host set by init().
        QVERIFY(m_fake->requests.isEmpty());
        // A call that fails early must stop its time limit as well.
        QCOMPARE(m_clock->activeTimers(), 0);
    }

    // Claude's key goes into a header, where a line break would end the field and begin another.
    // The call is refused with a text about the key itself, before any request is made.
    void keyThatCannotBeSent()
    {
        const QList<AIMessage> messages{message(QStringLiteral("user"), QStringLiteral("q"))};
        const AIResult result = QCoro::waitFor(m_client->callAI(
            model(QStringLiteral("claude")), QStringLiteral("sk-a\r\nX-Injected: 1"), QStringLiteral("q"), messages));
        QVERIFY(!result.ok);
        QCOMPARE(result.text, QStringLiteral("API Key 含有无效字符，请检查后重新输入"));
        QVERIFY(m_fake->requests.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstAIClient)
#include "tst_ai_client.moc"
