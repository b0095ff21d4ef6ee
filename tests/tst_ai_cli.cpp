// oskel-cli's AI commands as a user runs them: real oskel-cli processes with their own profile,
// a local fake of the services' APIs, and a private keyring (the key stored by one run is read
// by the next).
#include "support/fake_ai_provider.h"

#include "core/profile.h"
#include "platform/preferences.h"
#include "services/ai/ai_model.h"
#include "services/ai/ai_service_settings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Json = nlohmann::ordered_json;

const QString kKey = QStringLiteral("sk-cli-Key_987654321");
// Written to the settings as the console address of each service, so the address printed after a
// 402 is known.
const QString kConsole = QStringLiteral("http://127.0.0.1:9/console");

// The code stays -1 after a crash or a timeout, which matches none of the exit statuses 0, 1 and 2
// that the tests expect.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Claude's form of a reply: a list of content blocks, each with its type, instead of the choices
// list of the chat-completions services.
FakeProvider::Answer claudeReply(const QString &text)
{
    Json body;
    body["content"][0]["type"] = "text";
    body["content"][0]["text"] = text.toStdString();
    return {200, FakeProvider::json(body)};
}

} // namespace

// The processes of one test share a profile folder, so conversations pass from one run to the
// next; the following test starts with a new folder and a new fake.
class TstAICli : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_profile;
    std::unique_ptr<FakeProvider> m_fake;

    // Runs one process to its end and collects its output. The arguments go after --profile, and
    // input becomes its whole standard input.
    Run cli(const QStringList &args, const QByteArray &input = QByteArray())
    {
        QProcess p;
        p.setProgram(qEnvironmentVariable("OSKEL_CLI"));
        p.setArguments(QStringList{QStringLiteral("--profile"), m_profile->path()} + args);
        p.start();
        // QProcess buffers this until the process has started. Closing the channel afterwards
        // marks the end of the input, without which a command reading to the end would wait on.
        p.write(input);
        p.closeWriteChannel();
        // The fake answers from this event loop while the client runs.
        Run run;
        // Waiting with waitForFinished() would block the thread the fake runs in, and a client
        // waiting for its answer would never end.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60'000)) {
            // The process must be gone before the QProcess is destroyed. The untouched Run then
            // fails the caller's check of the code.
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }

    // Parses the entire output as one JSON value, so parse() throws if --json prints anything
    // besides it.
    static Json jsonLine(const Run &run)
    {
        return Json::parse(run.out.trimmed().toStdString());
    }

private slots:
    // A failure here ends the run with one clear message, instead of a failure in each test that
    // starts the program.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(qEnvironmentVariable("OSKEL_CLI")).isExecutable(), "OSKEL_CLI must name oskel-cli");
    }

    void init()
    {
        m_profile = std::make_unique<QTemporaryDir>();
        m_fake = std::make_unique<FakeProvider>();
        const Profile profile(m_profile->path());
        QVERIFY(profile.ensureDirectories());
        // The client is another process, so the address of the fake can reach it only through the
        // preferences file of the profile.
        SettingsPreferences prefs(profile.preferencesFile());
        for (const QString &id : AIModels::ids()) {
            prefs.setValue(AIServiceSettings::hostKey(id), m_fake->base());
            prefs.setValue(AIServiceSettings::consoleKey(id), kConsole);
        }
    }

    // One story whose steps build on each other: the key stored first is used by the later sends,
    // and the id from the JSON reply is used to continue, show and delete the conversation.
    void conversationFromTheCommandLine()
    {
        // No key yet: nothing is sent.
        Run r = cli({"ai", "claude", "你好"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("没有 Claude 的 API Key")), qPrintable(r.err));
        QVERIFY(m_fake->requests.isEmpty());

        // The key from standard input, trimmed; it is never printed.
        r = cli({"ai-key", "claude", "-"}, "  " + kKey.toUtf8() + "  \n");
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("已保存 Claude 的 API Key"));
        QVERIFY(!r.out.contains(kKey) && !r.err.contains(kKey));

        m_fake->answerWith(claudeReply(QStringLiteral("回复一")));
        // The two words after the service are joined by a space into one message, as the body
        // below shows.
        r = cli({"--json", "ai", "claude", "你好", "世界"});
        QCOMPARE(r.code, 0);
        const Json first = jsonLine(r);
        QCOMPARE(first["ok"], true);
        QCOMPARE(first["result"]["reply"], "回复一");
        const QString id = QString::fromStdString(first["result"]["conversation"].get<std::string>());
        QCOMPARE(m_fake->requests.size(), 1);
        QCOMPARE(m_fake->requests.last().header("x-api-key"), kKey.toUtf8());
        // Compared byte for byte, so the order of the members counts, and the Chinese text must go
        // out as plain UTF-8 and not as escapes.
        QCOMPARE(m_fake->requests.last().body, QByteArray(R"({"model":"claude-sonnet-4-6-latest","messages":[{"role":"user","content":"你好 世界"}]})"));

        // Continuing sends the whole conversation; the reply is what is printed.
        m_fake->answerWith(claudeReply(QStringLiteral("回复二")));
        r = cli({"ai", "claude", "第二句", "--conversation", id});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("回复二\n"));
        // The first question, its reply and the new sentence make 3; the first two were stored by
        // an earlier process.
        QCOMPARE(m_fake->requests.last().json()["messages"].size(), 3u);

        r = cli({"ai-list", "claude"});
        QCOMPARE(r.code, 0);
        const QStringList rows = r.out.trimmed().split(u'\n');
        // Two exchanges in one conversation still make one row, titled with the first question.
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().contains(id) && rows.first().endsWith(QStringLiteral("你好 世界")), qPrintable(r.out));
        QCOMPARE(cli({"ai-list", "gemini"}).out.trimmed(), QStringLiteral("没有历史对话"));

        r = cli({"ai-show", id});
        QCOMPARE(r.code, 0);
        QStringList lines = r.out.trimmed().split(u'\n');
        // A heading and four messages make 5 lines. Only the ends of the message lines are
        // compared, which leaves open what stands before the name.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("Claude  你好 世界"));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("我: 你好 世界")));
        QVERIFY(lines.at(2).endsWith(QStringLiteral("Claude: 回复一")));
        QVERIFY(lines.at(4).endsWith(QStringLiteral("Claude: 回复二")));

        // A failure: its text and the console address, exit status 1; the logs keep the key out.
        m_fake->answerWith({402, R"({"error":{"message":"credit"}})"});
        // With --verbose the log goes to standard error as well, so the search for the key below
        // covers it.
        r = cli({"--verbose", "ai", "claude", "第三句", "--conversation", id});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("账户余额不足，请前往 Claude 平台充值\n") + kConsole), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("Claude 官方平台：") + kConsole));
        QVERIFY(r.err.contains(QStringLiteral("[AI] Claude request failed: HTTP 402")));
        QVERIFY(!r.err.contains(kKey) && !r.out.contains(kKey));

        r = cli({"ai-delete", id});
        QCOMPARE(r.code, 0);
        r = cli({"ai-show", id});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QStringLiteral("没有这个对话")));
        QCOMPARE(cli({"ai-list", "claude"}).out.trimmed(), QStringLiteral("没有历史对话"));
    }

    // The space at the end of each pattern makes sure that the argument list ends there. A count
    // of exactly one catches a missing line as well as a doubled one.
    void helpListsEachCommandOnce()
    {
        const Run r = cli({"--help"});
        QCOMPARE(r.code, 0);
        for (const char *line : {"  ai-key SERVICE KEY ", "  ai SERVICE TEXT ", "  ai-list SERVICE ",
                 "  ai-show CONVERSATION_ID ", "  ai-delete CONVERSATION_ID "})
            QVERIFY2(r.out.count(QLatin1String(line)) == 1, line);
    }

    // Status 2 stands for a command line that is wrong in itself, such as an unknown service or
    // blank text. Status 1 stands for a well-formed one that names a conversation which does not
    // exist.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown service") << QStringList{"ai", "nope", "hi"} << 2;
        QTest::newRow("no text") << QStringList{"ai", "claude"} << 2;
        QTest::newRow("blank text") << QStringList{"ai", "claude", "  "} << 2;
        QTest::newRow("list without service") << QStringList{"ai-list"} << 2;
        QTest::newRow("unknown conversation") << QStringList{"ai", "claude", "hi", "--conversation", "missing"} << 1;
        QTest::newRow("show unknown") << QStringList{"ai-show", "missing"} << 1;
        QTest::newRow("delete unknown") << QStringList{"ai-delete", "missing"} << 1;
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const Run r = cli(args);
        QCOMPARE(r.code, code);
        // Each refusal must explain itself on standard error and end before a request goes out.
        QVERIFY(!r.err.isEmpty());
        QVERIFY(m_fake->requests.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstAICli)
#include "tst_ai_cli.moc"
