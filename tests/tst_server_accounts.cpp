// The account routes of oskel-server under guessing, flooding and spam, the end of a token's
// life, and the privacy of the data directory, through real sockets on loopback. Abusive
// clients speak from 127.0.0.2 and up.
#include "tst_server_support.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>

namespace {
// Times here are in milliseconds, the unit of the fixture's clock and of the config's Ms fields.
constexpr qint64 second = 1000;
// The 64-bit type matters once this is multiplied: 90 days are 7,776,000,000 ms, more than a
// 32-bit int holds.
constexpr qint64 day = 24LL * 3600 * 1000;

// An HTTP/1.1 client on a socket bound to 127.0.0.<octet>, answers parsed as they come.
class RawClient : public QObject
{
public:
    explicit RawClient(int octet)
    {
        // Binding has to come before connecting, as it fixes the source address the server sees
        // and counts failures against. Port 0 lets the system choose a free one, so many clients
        // can share one address.
        socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(octet)), 0);
        connect(&socket, &QTcpSocket::readyRead, this, [this] { parse(); });
    }

    // The server accepts on this thread: wait with its event loop running.
    void connectTo(ServerFixture &f) { socket.connectToHost(QHostAddress::LocalHost, f.server->port()); }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    bool open(ServerFixture &f)
    {
        connectTo(f);
        return waitUntil([this] { return connected(); });
    }
    // Returns without waiting; the answer turns up later in answers. The connection is kept, so
    // the same client can post again.
    void post(const QString &path, const Json &body)
    {
        // Content-Length is taken from the encoded bytes, not from the characters of the QString,
        // which would differ for text outside ASCII.
        const QByteArray text = QByteArray::fromStdString(body.dump());
        socket.write("POST " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nContent-Length: "
                     + QByteArray::number(text.size()) + "\r\n\r\n" + text);
    }

    QList<HttpResult> answers;
    // Runs inside parse(), after the answer has been appended, and may post the next request at
    // once.
    std::function<void(const HttpResult &)> onAnswer;

private:
    // One readyRead may bring half an answer or several. The loop takes complete answers off the
    // front of the buffer and leaves an unfinished one there, to be parsed again from its start
    // when more bytes arrive.
    void parse()
    {
        m_buffer += socket.readAll();
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpResult r;
            // Splitting at the line feed leaves a carriage return on the lines; trimming the
            // header names and values removes it.
            const QList<QByteArray> lines = m_buffer.left(end).split('\n');
            // "HTTP/1.1 429 Too Many Requests" gives 429, the second word; a line without a number
            // there gives 0.
            r.status = lines.first().split(' ').value(1).toInt();
            // An answer without a Content-Length header is taken to have no body.
            qsizetype length = 0;
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                if (r.headers.last().first.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = r.headers.last().second.toLongLong();
            }
            // The 4 is the blank-line separator. With the headers ending at 120 and a length of
            // 15, 139 bytes must be there; until then nothing is consumed.
            if (m_buffer.size() < end + 4 + length)
                return;
            r.body = m_buffer.mid(end + 4, length);
            // The answer leaves the buffer before the callback runs, so the buffer already starts
            // at the next answer whatever the callback does.
            m_buffer.remove(0, end + 4 + length);
            answers.append(r);
            if (onAnswer)
                onAnswer(r);
        }
    }

    QTcpSocket socket;
    QByteArray m_buffer;
};

Json credentials(const QString &user, const QString &password)
{
    return Json{{"username", user.toStdString()}, {"password", password.toStdString()}};
}

// Makes one attempt on a connection of its own. If connecting fails or no answer comes in time,
// the result is a default-constructed HttpResult, which the caller sees as an unexpected status.
HttpResult loginFrom(ServerFixture &f, int octet, const QString &user, const QString &password)
{
    RawClient client(octet);
    if (!client.open(f))
        return {};
    client.post(QStringLiteral("/api/login"), credentials(user, password));
    waitUntil([&] { return !client.answers.isEmpty(); });
    return client.answers.value(0);
}

// Wrong logins from one address on many connections at once, each sent again as soon as its
// answer is in (a little later after "busy"), until stopped or a bounded number has been sent.
class LoginFlood
{
public:
    // Only begins the connections. They come up once the event loop runs, which is why start()
    // waits for them before it sends.
    LoginFlood(ServerFixture &f, int octet, int connections, int maxRequests)
        : m_maxRequests(maxRequests)
    {
        for (int i = 0; i < connections; ++i) {
            m_clients.push_back(std::make_unique<RawClient>(octet));
            m_clients.back()->connectTo(f);
        }
    }
    // False when not every connection came up.
    bool start()
    {
        if (!waitUntil([this] { return std::all_of(m_clients.begin(), m_clients.end(), [](const auto &c) { return c->connected(); }); }))
            return false;
        for (const auto &client : m_clients) {
            RawClient *raw = client.get();
            // Capturing the raw pointer is fine because m_clients owns the client for as long as
            // the flood lives. Each answer triggers one new request, so a connection has at most
            // one request open.
            raw->onAnswer = [this, raw](const HttpResult &r) {
                ++statuses[r.status];
                if (r.status == 503)
                    QTimer::singleShot(50, raw, [this, raw] { sendOn(raw); });
                else
                    sendOn(raw);
            };
            sendOn(raw);
        }
        return true;
    }
    // Only prevents new requests; answers still on their way are counted in statuses as before.
    void stop() { m_stopped = true; }
    QMap<int, int> statuses;

private:
    void sendOn(RawClient *client)
    {
        // First sends, repeats and delayed repeats all pass through here, so this one test
        // enforces both the stop and the upper bound.
        if (m_stopped || m_sent >= m_maxRequests)
            return;
        // Counted before the password is built, so the guesses run guess1, guess2 and so on,
        // without repeats.
        ++m_sent;
        client->post(QStringLiteral("/api/login"), credentials(QStringLiteral("victim"), QStringLiteral("guess%1").arg(m_sent)));
    }

    std::vector<std::unique_ptr<RawClient>> m_clients;
    int m_maxRequests;
    int m_sent = 0;
    bool m_stopped = false;
};

// One login attempt of a throttling script and the answer it must get. The steps of a script run
// in order against one server, so each depends on the failures before it.
struct Step
{
    int from;          // 127.0.0.<from>
    QString user;
    bool rightPassword;
    int status;
    // In seconds, as the Retry-After header gives it, whereas advanceMs is in milliseconds.
    int retryAfter = 0; // checked on 429
    qint64 advanceMs = 0; // the clock moves on this much before the step
};
using Script = QList<Step>;

int modeOf(const QString &path)
{
    // The mask keeps the nine permission bits and drops the file type. A path that cannot be
    // examined gives -1, which equals no real mode.
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}
} // namespace

// Lets a Script be a column of the test data. The macro specialises a Qt template, so it stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Script)

class TstServerAccounts : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row too, even a failed one, so the next row starts with a new server
    // and no counted failures.
    void cleanup() { f.reset(); }

    void loginThrottling_data()
    {
        QTest::addColumn<Script>("script");
        const QString alice = QStringLiteral("alice");
        // Three failures from .2 use up its allowance, so even the right password is refused for
        // 10 s. After that wait one more failure doubles the wait to 20 s. The login from .1
        // succeeds meanwhile, as the block covers this account from .2 only.
        QTest::newRow("a client backs off for twice as long each time; the owner elsewhere logs in")
            << Script{{2, alice, false, 401}, {2, alice, false, 401}, {2, alice, false, 401},
                      {2, alice, true, 429, 10}, {1, alice, true, 200},
                      {2, alice, false, 401, 0, 10 * second}, {2, alice, false, 429, 20},
                      {2, alice, true, 200, 0, 20 * second}, {2, alice, false, 401}};
        // Two failures each from .2, .3 and .4 stay below the client limit of 3 but add up to the
        // account limit of 6, so .5 is refused. .1 has logged in before and still gets in. Its
        // success does not clear the account's count: the next failure raises the wait to 20 s.
        // The one after would make 40 s but is held at the account maximum of 20.
        QTest::newRow("the account-wide limit spares known addresses and stays short")
            << Script{{1, alice, true, 200},
                      {2, alice, false, 401}, {2, alice, false, 401}, {3, alice, false, 401},
                      {3, alice, false, 401}, {4, alice, false, 401}, {4, alice, false, 401},
                      {5, alice, true, 429, 10}, {1, alice, true, 200},
                      {5, alice, false, 401, 0, 10 * second}, {6, alice, true, 429, 20},
                      {7, alice, false, 401, 0, 20 * second}, {8, alice, true, 429, 20},
                      {1, alice, true, 200}};
        Script spray;
        // Eight names with one failure each touch neither the client limit of 3 nor the account
        // limit of 6, only the address limit of 8. The names are not registered, yet get the same
        // 401 as a wrong password.
        for (int i = 1; i <= 8; ++i)
            spray.append({6, QStringLiteral("user%1").arg(i), false, 401});
        spray.append({6, alice, true, 429, 10});
        spray.append({1, alice, true, 200});
        spray.append({6, alice, true, 200, 0, 10 * second});
        QTest::newRow("an address trying many accounts backs off") << spray;
        // Were the first two failures still counted, the third would reach the limit and the
        // fourth step would get 429 instead of 401.
        QTest::newRow("failures are forgotten after a quiet window")
            << Script{{2, alice, false, 401}, {2, alice, false, 401},
                      {2, alice, false, 401, 0, 60 * second}, {2, alice, false, 401},
                      {2, alice, true, 200}};
        // The three names differ, yet the fourth is refused: together they reached the client
        // limit of 3. Alice has her own counter, and three failures are still below the address
        // limit of 8.
        QTest::newRow("names no account can have share one counter")
            << Script{{2, QStringLiteral("a b"), false, 401}, {2, QStringLiteral("c d"), false, 401},
                      {2, QStringLiteral("e\tf"), false, 401}, {2, QStringLiteral("g h"), false, 429, 10},
                      {2, alice, true, 200}};
    }
    void loginThrottling()
    {
        QFETCH(Script, script);
        // The limits rise from client to account to address, so a row can reach one of them while
        // staying below the others.
        f = std::make_unique<ServerFixture>([](ServerConfig &c) {
            c.loginFailuresPerClient = 3;
            c.loginFailuresPerAccount = 6;
            c.loginFailuresPerAddress = 8;
            c.loginFailureWindowMs = 60 * second;
            c.loginBackoffMs = 10 * second;
            c.loginMaxBackoffMs = 40 * second;
            c.loginAccountMaxBackoffMs = 20 * second;
        });
        QVERIFY(f->started);
        f->registerUser(QStringLiteral("alice"), QStringLiteral("secret1"));
        for (qsizetype i = 0; i < script.size(); ++i) {
            const Step &step = script[i];
            // Moving the clock comes before the attempt, so a step's advanceMs is the wait since
            // the previous step.
            f->advanceClock(step.advanceMs);
            const HttpResult r = loginFrom(*f, step.from, step.user,
                                           step.rightPassword ? QStringLiteral("secret1") : QStringLiteral("wrong1"));
            // The step number goes into the failure message, since the source line is the same for
            // the whole script.
            const QByteArray where = "step " + QByteArray::number(i + 1) + ": " + r.body;
            QVERIFY2(r.status == step.status, where.constData());
            if (step.status == 429) {
                QCOMPARE(r.error(), QStringLiteral("登录尝试次数过多，请稍后再试"));
                QVERIFY2(r.header("Retry-After") == QByteArray::number(step.retryAfter), where.constData());
            }
        }
        QCOMPARE(innocentClientFails(*f), QString());
    }

    // Guesses sent side by side are counted while they are checked: no more of them reach the
    // password check than the allowance.
    void guessesSentTogetherCountAsFailures()
    {
        f = std::make_unique<ServerFixture>([](ServerConfig &c) { c.loginFailuresPerClient = 3; });
        QVERIFY(f->started);
        f->registerUser(QStringLiteral("alice"));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 12; ++i) {
            clients.push_back(std::make_unique<RawClient>(2));
            // All twelve connections are up before the first guess goes out, so connection set-up
            // does not spread the guesses apart.
            QVERIFY(clients.back()->open(*f));
        }
        for (auto &client : clients)
            client->post(QStringLiteral("/api/login"), credentials(QStringLiteral("alice"), QStringLiteral("wrong1")));
        QMap<int, int> statuses;
        QVERIFY(waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return !c->answers.isEmpty(); });
        }));
        for (const auto &client : clients)
            ++statuses[client->answers.first().status];
        // Twelve guesses split into 3 checked and 9 refused. If failures were counted only once a
        // check had finished, more than three could be let through.
        QCOMPARE(statuses.value(401), 3);
        QCOMPARE(statuses.value(429), 9);
        QCOMPARE(innocentClientFails(*f), QString());
    }

    // One address flooding /login with wrong passwords at the real hashing cost: everyone
    // else still gets their turn at the hashing workers.
    void loginFloodLeavesOthersTheirTurn()
    {
        f = std::make_unique<ServerFixture>([](ServerConfig &c) {
            // A default-constructed config supplies the hashing costs, replacing whatever the
            // fixture has set for them.
            const ServerConfig production;
            c.argon2MemoryKiB = production.argon2MemoryKiB;
            c.argon2Iterations = production.argon2Iterations;
            // A million is far above the 50,000 requests the flood may send, so its guesses are
            // not stopped by the failure limits and keep reaching the hashing queue.
            c.loginFailuresPerClient = c.loginFailuresPerAccount = c.loginFailuresPerAddress = 1'000'000;
        });
        QVERIFY(f->started);
        f->registerUser(QStringLiteral("victim"));
        f->registerUser(QStringLiteral("alice"));
        LoginFlood flood(*f, 2, 80, 50'000);
        QVERIFY(flood.start());
        // The flood has filled its share of the queue once it is turned away.
        QVERIFY(waitUntil([&] { return flood.statuses.value(503) > 0; }, 30'000));
        // Sent while the flood is still running; stopping it first would make this check
        // meaningless.
        const HttpResult login = f->post(QStringLiteral("/api/login"),
                                         credentials(QStringLiteral("alice"), QStringLiteral("secret1")));
        QCOMPARE(login.status, 200);
        QCOMPARE(innocentClientFails(*f), QString());
        flood.stop();
        // Shows that some guesses really were hashed and rejected, not just turned away with 503.
        QVERIFY(flood.statuses.value(401) > 0);
    }

    void groupCreationsPerHour()
    {
        f = std::make_unique<ServerFixture>([](ServerConfig &c) { c.groupCreationsPerHour = 3; });
        QVERIFY(f->started);
        const Account alice = f->registerUser(QStringLiteral("alice"));
        const Account bob = f->registerUser(QStringLiteral("bob"));
        const Json group{{"name", "g"}, {"members", Json::array({bob.id.toStdString()})}};
        const auto create = [&](const Account &who) { return f->post(QStringLiteral("/api/groups"), group, who.token); };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(create(alice).status, 200);
            // The creations fall at 0, 10 and 20 minutes, and the clock then stands at 30.
            f->advanceClock(10 * 60 * second);
        }
        const HttpResult refused = create(alice);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.error(), QStringLiteral("创建群组过于频繁，请稍后再试"));
        QCOMPARE(refused.header("Retry-After"), QByteArray::number(30 * 60)); // the first one leaves the hour then
        // The allowance belongs to the account: bob can create a group while alice is refused.
        QCOMPARE(create(bob).status, 200);
        QCOMPARE(innocentClientFails(*f), QString());
        // At 60 minutes the first creation drops out, and those at 10 and 20 still count. That
        // leaves room for exactly one more. The refused attempt was not counted, or there would be
        // no room.
        f->advanceClock(30 * 60 * second);
        QCOMPARE(create(alice).status, 200);
        QCOMPARE(create(alice).status, 429);
    }

    void logoutRevokesOnlyItsToken()
    {
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->started);
        const Account alice = f->registerUser(QStringLiteral("alice"));
        // A second login gives alice another token beside the one from registration, so that one
        // can be revoked and the other watched.
        const QString other = jsonText(f->post(QStringLiteral("/api/login"),
                                               credentials(QStringLiteral("alice"), QStringLiteral("secret1"))).json(), "token");
        const HttpResult out = f->post(QStringLiteral("/api/logout"), QByteArray(), alice.token);
        QCOMPARE(out.status, 200);
        QVERIFY(out.json() == (Json{{"ok", true}}));
        const QString me = QStringLiteral("/api/user?id=") + alice.id;
        QCOMPARE(f->get(me, alice.token).status, 401);
        // A revoked token cannot even log out again; the route asks for a valid one.
        QCOMPARE(f->post(QStringLiteral("/api/logout"), QByteArray(), alice.token).status, 401);
        RelayClient relay;
        // The relay connection must refuse the token as well, not only the HTTP routes.
        QVERIFY(!relay.open(*f, alice.token));
        QCOMPARE(f->get(me, other).status, 200);
        QVERIFY(relay.join(*f, other));
    }

    void tokenLifetime_data()
    {
        QTest::addColumn<int>("useEveryDays");
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<bool>("valid");
        // Two limits are at work: 90 days from issue however often the token is used, and 30 days
        // without use. Each pair of rows sits one day either side of a limit.
        QTest::newRow("in use, 89 days") << 20 << 89 << true;
        QTest::newRow("in use, 90 days") << 20 << 90 << false;
        QTest::newRow("unused, 29 days") << 0 << 29 << true;
        QTest::newRow("unused, 30 days") << 0 << 30 << false;
    }
    void tokenLifetime()
    {
        QFETCH(int, useEveryDays);
        QFETCH(int, ageDays);
        QFETCH(bool, valid);
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->started);
        const Account alice = f->registerUser(QStringLiteral("alice"));
        const QString me = QStringLiteral("/api/user?id=") + alice.id;
        int age = 0;
        // For 20 and 89 the token is used at days 20, 40, 60 and 80, leaving a last gap of 9 days,
        // well under the idle limit. With 0 the loop is skipped and the whole age passes in one
        // jump.
        while (useEveryDays > 0 && age + useEveryDays < ageDays) {
            f->advanceClock(useEveryDays * day);
            age += useEveryDays;
            QCOMPARE(f->get(me, alice.token).status, 200);
        }
        f->advanceClock((ageDays - age) * day);
        QCOMPARE(f->get(me, alice.token).status, valid ? 200 : 401);
        RelayClient relay;
        QCOMPARE(relay.open(*f, alice.token), valid);
    }

    void dataKeptPrivate_data()
    {
        QTest::addColumn<bool>("thereBefore");
        QTest::newRow("created at start") << false;
        QTest::newRow("there before, open to all") << true;
    }
    void dataKeptPrivate()
    {
        // The checks look at SQLite's files, the database with its -wal and -shm companions.
        SKIP_ON_POSTGRES();
        QFETCH(bool, thereBefore);
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->started);
        const QString db = f->dataDir() + QStringLiteral("/oskel-server.db");
        if (thereBefore) {
            f->registerUser(QStringLiteral("alice"));
            f->server->stop();
            // Qt's permission flags use one hex digit each for owner, user, group and others, so
            // 0x7775 is mode 0775 and 0x6664 below is 0664.
            QFile::setPermissions(f->dataDir(), QFileDevice::Permissions(0x7775));
            for (const QString &file : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")}) {
                QFile touch(file);
                // Append creates a companion file that is gone after the stop, and leaves the
                // content of an existing database untouched.
                QVERIFY(touch.open(QIODevice::Append));
                QVERIFY(touch.setPermissions(QFileDevice::Permissions(0x6664)));
            }
            // Makes sure the files really were open to others before the restart, so the 0600
            // below must come from the server.
            QCOMPARE(modeOf(db), 0664);
            QVERIFY(f->server->start());
        }
        // A write after the start, so the database and its companions are in use when their modes
        // are read.
        QCOMPARE(f->registerUser(QStringLiteral("bob")).token.isEmpty(), false);
        QCOMPARE(modeOf(f->dataDir()), 0700);
        for (const QString &file : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")}) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QCOMPARE(modeOf(file), 0600);
        }
    }

private:
    std::unique_ptr<ServerFixture> f;
};

QTEST_GUILESS_MAIN(TstServerAccounts)
#include "tst_server_accounts.moc"
