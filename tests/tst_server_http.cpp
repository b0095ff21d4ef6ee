// The HTTP API of oskel-server, through real sockets on loopback.
#include "tst_server_support.h"
#include "event_dispatcher_choice.h"

#include "server_database.h"
#include "server_options.h"
#include "sqlite/sqlite_connection.h"

#include <QCommandLineParser>

#include <QTcpSocket>

namespace {
// In milliseconds, and 64-bit on purpose: one day is 86,400,000, but the 31 days used below make
// 2,678,400,000, more than a 32-bit int can hold.
constexpr qint64 day = 24LL * 3600 * 1000;

// Sends raw bytes in the given pieces and returns everything read until the peer closes or
// `until` appears `count` times.
QByteArray rawExchange(ServerFixture &f, const QList<QByteArray> &pieces, const QByteArray &until,
                       int count = 1)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, f.server->port());
    // Blocking here is fine although the server runs in this same thread's event loop: on loopback
    // the system completes the connection from the listen queue before the server accepts it. A
    // failed connection gives an empty result, which then fails the caller's comparison.
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray got;
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        // Waiting runs the event loop, which lets the server take each piece before the next one
        // is written. Without it the pieces could merge into a single read and the split cases
        // would test nothing.
        QTest::qWait(20); // only to split the bytes into separate reads on the server
    }
    // The whole of what has arrived is searched every time, so a marker cut in two by separate
    // reads is still found. A peer that closes ends the wait even if the marker never came.
    waitUntil([&] {
        got += socket.readAll();
        return got.count(until) >= count || socket.state() == QAbstractSocket::UnconnectedState;
    });
    got += socket.readAll();
    return got;
}
} // namespace

// Each test function, and each row of a data-driven one, runs against its own freshly started
// server, so names such as alice can be registered again and again. Requests go through the
// fixture's helpers, through rawExchange when the exact bytes matter, or around the server
// straight to its database.
class TstServerHttp : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, which is the last moment at
    // which an event dispatcher can still be chosen.
    static void initMain() { installTestEventDispatcher(); }

private slots:
    // The server's command line: each limit by its option, refusals with a reason.
    void commandLineLimits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("maxFrameBytes");
        QTest::addColumn<int>("maxConnections");
        QTest::newRow("defaults") << QStringList{} << true << ServerConfig().maxFrameBytes << ServerConfig().maxConnections;
        QTest::newRow("set") << QStringList{"--max-frame-bytes", "2048", "--max-connections=7"} << true << qint64(2048) << 7;
        // Guards the spelling of the option, which would come out differently if a field name were
        // split before "Socket". The two checked fields must keep their defaults.
        QTest::newRow("websocket is one word") << QStringList{"--max-websocket-message-bytes", "9"} << true
                                               << ServerConfig().maxFrameBytes << ServerConfig().maxConnections;
        QTest::newRow("negative") << QStringList{"--max-connections", "-1"} << false << qint64(0) << 0;
        // Exponent notation is refused, not read as 1000.
        QTest::newRow("not a number") << QStringList{"--max-frame-bytes", "1e3"} << false << qint64(0) << 0;
        // 4294967296 is 2^32; cut down to a 32-bit int it would become 0, so the range has to be
        // checked before the value is narrowed.
        QTest::newRow("too large for the field") << QStringList{"--max-connections", "4294967296"} << false << qint64(0) << 0;
        QTest::newRow("bad listen") << QStringList{"--listen", "127.0.0.1"} << false << qint64(0) << 0;
    }
    void commandLineLimits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QCommandLineParser parser;
        ServerOptions::add(parser, QStringLiteral("/tmp/unused"));
        QVERIFY(parser.parse(QStringList{QStringLiteral("oskel-server")} + arguments));
        ServerConfig config;
        QString error;
        QCOMPARE(ServerOptions::apply(parser, &config, &error), accepted);
        // A refusal must come with a reason, and an accepted command line must leave no message
        // behind.
        QCOMPARE(error.isEmpty(), accepted);
        if (!accepted)
            return;
        QFETCH(qint64, maxFrameBytes);
        QFETCH(int, maxConnections);
        QCOMPARE(config.maxFrameBytes, maxFrameBytes);
        QCOMPARE(config.maxConnections, maxConnections);
        QCOMPARE(config.dataDir, QStringLiteral("/tmp/unused"));
    }

    void init()
    {
        // A check that fails in init makes Qt Test skip the test function, so the tests can use f
        // without testing it again.
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->started);
    }
    void cleanup() { f.reset(); }

    void health()
    {
        const HttpResult r = f->get(QStringLiteral("/health"));
        QCOMPARE(r.status, 200);
        const HttpResult missing = f->get(QStringLiteral("/api/nothing"));
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.error().isEmpty());
        // The path exists but not for GET, hence 405, where an unknown path gives 404.
        QCOMPARE(f->get(QStringLiteral("/api/register")).status, 405);
    }

    // Every fault in a name gives the same badName text, while a field that is missing or has the
    // wrong type gives the general format error. The message thus shows which check refused the
    // body.
    void registerValidation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString badName = QStringLiteral("用户名需为1-32个字符，且不能包含空白或控制字符");
        QTest::newRow("plain") << QByteArray(R"({"username":"alice","password":"secret1","public_key":"QUJD"})") << 200 << QString();
        // The limit counts characters, not bytes: this name takes 96 bytes in UTF-8, three for
        // each of its 32 characters, and is still accepted.
        QTest::newRow("32 chinese characters") << QString(R"({"username":"%1","password":"secret1","public_key":"QUJD"})").arg(QString(32, QChar(0x4e2d))).toUtf8() << 200 << QString();
        QTest::newRow("no public key") << QByteArray(R"({"username":"bob","password":"secret1"})") << 200 << QString();
        QTest::newRow("33 characters") << QString(R"({"username":"%1","password":"secret1"})").arg(QString(33, u'x')).toUtf8() << 400 << badName;
        QTest::newRow("empty name") << QByteArray(R"({"username":"","password":"secret1"})") << 400 << badName;
        QTest::newRow("space") << QByteArray(R"({"username":"a b","password":"secret1"})") << 400 << badName;
        QTest::newRow("tab") << QByteArray(R"({"username":"a\tb","password":"secret1"})") << 400 << badName;
        QTest::newRow("control") << QByteArray(R"({"username":"a\u0007","password":"secret1"})") << 400 << badName;
        QTest::newRow("ideographic space") << QByteArray(R"({"username":"a\u3000b","password":"secret1"})") << 400 << badName;
        QTest::newRow("five-character password") << QByteArray(R"({"username":"carol","password":"12345"})") << 400 << QStringLiteral("密码至少需要6个字符");
        // Six digits would be long enough, but a number is not converted to text; the type is
        // checked first.
        QTest::newRow("password not a text") << QByteArray(R"({"username":"carol","password":123456})") << 400 << QStringLiteral("请求格式错误");
        QTest::newRow("missing name") << QByteArray(R"({"password":"secret1"})") << 400 << QStringLiteral("请求格式错误");
        QTest::newRow("not json") << QByteArray("username=alice") << 400 << QStringLiteral("请求格式错误");
        QTest::newRow("array") << QByteArray(R"(["alice","secret1"])") << 400 << QStringLiteral("请求格式错误");
        QTest::newRow("key not base64") << QByteArray(R"({"username":"dave","password":"secret1","public_key":"a b"})") << 400 << QStringLiteral("公钥格式错误");
    }
    void registerValidation()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const HttpResult r = f->post(QStringLiteral("/api/register"), body);
        QCOMPARE(r.status, status);
        // For the accepted rows the expected text is empty, so this also checks that a success
        // carries no error.
        QCOMPARE(r.error(), error);
        if (status == 200) {
            const Json j = r.json();
            QVERIFY(!jsonText(j, "user_id").isEmpty());
            // The expected name is read back out of the request, so the row with Chinese
            // characters also proves that the name survives the round trip.
            QCOMPARE(jsonText(j, "username"), jsonText(parseJson(body), "username"));
            QCOMPARE(jsonText(j, "token").size(), 64);
            // The same name again is taken.
            const HttpResult again = f->post(QStringLiteral("/api/register"), body);
            QCOMPARE(again.status, 409);
            QCOMPARE(again.error(), QStringLiteral("用户名已存在"));
        }
    }

    void login()
    {
        const Account alice = f->registerUser(QStringLiteral("alice"), QStringLiteral("secret1"));
        HttpResult r = f->post(QStringLiteral("/api/login"), Json{{"username", "alice"}, {"password", "secret1"}});
        QCOMPARE(r.status, 200);
        QCOMPARE(jsonText(r.json(), "user_id"), alice.id);
        QCOMPARE(jsonText(r.json(), "public_key"), QStringLiteral("AAAA"));
        const QString second = jsonText(r.json(), "token");
        // A login makes a new token and does not hand out the one from registration again.
        QVERIFY(second != alice.token);
        // Both tokens stay valid (several devices).
        QCOMPARE(f->get(QStringLiteral("/api/user?id=") + alice.id, alice.token).status, 200);
        QCOMPARE(f->get(QStringLiteral("/api/user?id=") + alice.id, second).status, 200);

        // A user without a key gets no "public_key" member.
        f->post(QStringLiteral("/api/register"), Json{{"username", "nokey"}, {"password", "secret1"}});
        r = f->post(QStringLiteral("/api/login"), Json{{"username", "nokey"}, {"password", "secret1"}});
        QCOMPARE(r.status, 200);
        QVERIFY(!r.json().contains("public_key"));

        // Wrong password and unknown user: the same refusal.
        for (const Json &body : {Json{{"username", "alice"}, {"password", "wrong!!"}},
                                 Json{{"username", "nobody"}, {"password", "secret1"}},
                                 Json{{"username", "ALICE"}, {"password", "secret1"}}}) {
            // One status and one text for all three, so the answer does not tell whether a name
            // exists. The ALICE body has the right password and fails on case alone.
            r = f->post(QStringLiteral("/api/login"), body);
            QCOMPARE(r.status, 401);
            QCOMPARE(r.error(), QStringLiteral("用户名或密码错误"));
        }
        // A body that cannot be parsed is a bad request, not a failed login.
        QCOMPARE(f->post(QStringLiteral("/api/login"), QByteArray("{")).status, 400);
    }

    // Covers routes that need a token, each with the method it accepts; a wrong method could be
    // answered with 405 and hide the missing check.
    void authorisedRoutesRefuseBadTokens_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("public key") << QByteArray("PUT") << QStringLiteral("/api/user/public-key");
        QTest::newRow("user") << QByteArray("GET") << QStringLiteral("/api/user?username=alice");
        QTest::newRow("groups") << QByteArray("POST") << QStringLiteral("/api/groups");
        QTest::newRow("leave") << QByteArray("POST") << QStringLiteral("/api/groups/leave");
        QTest::newRow("avatar") << QByteArray("POST") << QStringLiteral("/api/user/avatar");
    }
    void authorisedRoutesRefuseBadTokens()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const Account alice = f->registerUser(QStringLiteral("alice"));
        QString forged = alice.token;
        // Changing one digit keeps the length and the alphabet of a real token, so this one can be
        // refused only by looking it up, while "garbage" might already fail on its form.
        forged[0] = forged[0] == u'0' ? u'1' : u'0';
        const QStringList tokens = {QString(), QStringLiteral("garbage"), forged};
        for (const QString &token : tokens) {
            // The body is an empty object, which lacks the fields these routes want. Getting 401
            // and not 400 shows that the token is checked before the body.
            const HttpResult r = f->send(f->nam.sendCustomRequest(f->request(path, token), method, "{}"));
            QCOMPARE(r.status, 401);
            QCOMPARE(r.error(), QStringLiteral("未登录或登录已过期"));
        }
        // Expired: the lifetime is 30 days from the last renewal.
        f->advanceClock(31 * day);
        const HttpResult r = f->send(f->nam.sendCustomRequest(f->request(path, alice.token), method, "{}"));
        QCOMPARE(r.status, 401);
    }

    void productionPasswordHashing()
    {
        f.reset();
        // Keeps only the four values that tie the server to this fixture; every other field,
        // password hashing included, goes back to the ServerConfig default in place of the
        // fixture's setting. The initializer is positional, so these must remain the first four
        // members, in this order.
        f = std::make_unique<ServerFixture>([](ServerConfig &c) { c = ServerConfig{c.dataDir, c.listenAddress, c.port, c.database}; });
        QVERIFY(f->started);
        f->registerUser(QStringLiteral("alice"), QStringLiteral("secret1"));
        QCOMPARE(f->post(QStringLiteral("/api/login"), Json{{"username", "alice"}, {"password", "secret1"}}).status, 200);
        QCOMPARE(f->post(QStringLiteral("/api/login"), Json{{"username", "alice"}, {"password", "secret2"}}).status, 401);
        // The server is stopped before the test opens the same database on its own connection.
        f->server->stop();
        ServerDatabase db;
        QString error;
        QVERIFY(db.open(f->databaseAddress(), &error));
        QStringList hashes;
        QVERIFY(db.run(QStringLiteral("SELECT password_hash FROM users"), {}, [&](const ServerDatabase::Row &q) {
            hashes << q.text(0);
            return false;
        }));
        QCOMPARE(hashes.size(), 1);
        // The standard text form of an Argon2 hash: variant argon2id, version 19, 19456 KiB of
        // memory, 2 passes and 1 lane. Changing the default cost means changing this line too.
        QVERIFY(hashes.first().startsWith(QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$")));
        QStringList tokens;
        // Registration and the successful login each gave out a token. Returning false from the
        // callback ends the read after the first row, so one hash is collected and looked at.
        QVERIFY(db.run(QStringLiteral("SELECT token_hash FROM tokens"), {}, [&](const ServerDatabase::Row &q) {
            tokens << q.text(0);
            return false;
        }));
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.first().size(), 64); // SHA-256, not the token itself
    }

    void tokenRenewsWhileUsed()
    {
        const Account alice = f->registerUser(QStringLiteral("alice"));
        const QString path = QStringLiteral("/api/user?id=") + alice.id;
        for (int i = 0; i < 3; ++i) {
            // Three steps of 20 days make 60, twice the lifetime, yet no single gap reaches 30.
            // The later requests pass only if each use moves the expiry forward.
            f->advanceClock(20 * day);
            QCOMPARE(f->get(path, alice.token).status, 200);
        }
    }

    void userLookup()
    {
        // The name is full of characters that mean something in a query string. Left unencoded,
        // the & would end the value and the # would start a fragment, so the lookup works only if
        // the server decodes the value after splitting the query.
        const Account alice = f->registerUser(QStringLiteral("a&b=c#d+e%"));
        const Account bob = f->registerUser(QStringLiteral("bob"));
        HttpResult r = f->get(QStringLiteral("/api/user?username=")
                                  + QString::fromLatin1(QUrl::toPercentEncoding(alice.name)),
                              bob.token);
        QCOMPARE(r.status, 200);
        Json j = r.json();
        QCOMPARE(jsonText(j, "id"), alice.id);
        QCOMPARE(jsonText(j, "username"), alice.name);
        QCOMPARE(jsonText(j, "public_key"), QStringLiteral("AAAA"));
        // Unset values are sent as null members and not left out, unlike public_key in the login
        // answer; the count of six below depends on that.
        QVERIFY(j["avatar_url"].is_null());
        QVERIFY(j["online"] == false);
        QVERIFY(j["last_seen"].is_null());
        QCOMPARE(int(j.size()), 6);

        // By id; an id wins over a name.
        r = f->get(QStringLiteral("/api/user?id=%1&username=bob").arg(alice.id), bob.token);
        QCOMPARE(jsonText(r.json(), "username"), alice.name);
        QCOMPARE(f->get(QStringLiteral("/api/user?id=nope"), bob.token).status, 404);
        QCOMPARE(f->get(QStringLiteral("/api/user?username=nope"), bob.token).error(), QStringLiteral("用户不存在"));
        // With neither id nor username the request itself is wrong, so it gets 400 and not the 404
        // of a user who was not found.
        QCOMPARE(f->get(QStringLiteral("/api/user"), bob.token).status, 400);

        // "online" while connected; "last_seen" in seconds once gone.
        RelayClient relay;
        QVERIFY(relay.join(*f, alice.token));
        QVERIFY(f->get(QStringLiteral("/api/user?id=") + alice.id, bob.token).json()["online"] == true);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        relay.socket.close();
        // Closing the socket returns before the server has noticed. Asking for the user earlier
        // could still find him online and without a last_seen.
        QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 0; }));
        j = f->get(QStringLiteral("/api/user?id=") + alice.id, bob.token).json();
        QVERIFY(j["online"] == false);
        QVERIFY(j["last_seen"].is_number_integer());
        // The two seconds allow for the time between reading the clock and the server handling the
        // close. A value in milliseconds would miss by a factor of a thousand.
        QVERIFY(qAbs(j["last_seen"].get<qint64>() - before) <= 2);
    }

    void publicKeyAndAvatar()
    {
        const Account alice = f->registerUser(QStringLiteral("alice"));
        QCOMPARE(f->put(QStringLiteral("/api/user/public-key"), R"({"public_key":"bmV3a2V5"})", alice.token).status, 200);
        QCOMPARE(f->put(QStringLiteral("/api/user/public-key"), R"({"public_key":7})", alice.token).status, 400);
        QCOMPARE(f->post(QStringLiteral("/api/user/avatar"), Json{{"avatar_url", "/files/0123456789abcdef0123456789abcdef.jpg"}}, alice.token).status, 200);
        // Tries an absolute address, a path that climbs out of the directory and one with a space.
        // The empty string is the accepted case and has to stay last, because its branch restores
        // the avatar that is checked after the loop.
        for (const char *bad : {"http://elsewhere/x.png", "/files/../../etc", "/a b", ""}) {
            const HttpResult r = f->post(QStringLiteral("/api/user/avatar"), Json{{"avatar_url", bad}}, alice.token);
            // The first character of an empty C string is its terminator, so *bad is false only
            // for the last entry.
            QCOMPARE(r.status, *bad ? 400 : 200);
            if (*bad)
                QCOMPARE(r.error(), QStringLiteral("头像地址无效"));
            else // an empty address clears the avatar: put it back
                f->post(QStringLiteral("/api/user/avatar"), Json{{"avatar_url", "/files/0123456789abcdef0123456789abcdef.jpg"}}, alice.token);
        }
        const Json j = f->get(QStringLiteral("/api/user?id=") + alice.id, alice.token).json();
        // The key is the one from the accepted PUT: the refused number 7 did not overwrite it.
        QCOMPARE(jsonText(j, "public_key"), QStringLiteral("bmV3a2V5"));
        QCOMPARE(jsonText(j, "avatar_url"), QStringLiteral("/files/0123456789abcdef0123456789abcdef.jpg"));
        const HttpResult login = f->post(QStringLiteral("/api/login"), Json{{"username", "alice"}, {"password", "secret1"}});
        QCOMPARE(jsonText(login.json(), "public_key"), QStringLiteral("bmV3a2V5"));
    }

    void groups()
    {
        const Account alice = f->registerUser(QStringLiteral("alice"));
        const Account bob = f->registerUser(QStringLiteral("bob"));
        // One request for three corrections: the spaces around the name are trimmed, bob listed
        // twice becomes one member, and alice is added although she is not in the list.
        HttpResult r = f->post(QStringLiteral("/api/groups"),
                               Json{{"name", " 周末 "}, {"members", {bob.id.toStdString(), bob.id.toStdString()}}},
                               alice.token);
        QCOMPARE(r.status, 200);
        const Json g = r.json();
        const QString groupId = jsonText(g, "id");
        QVERIFY(!groupId.isEmpty());
        QCOMPARE(jsonText(g, "name"), QStringLiteral("周末"));
        QCOMPARE(jsonText(g, "owner_id"), alice.id);
        // Arrays compare in order, so the owner has to come first.
        QVERIFY(g["members"] == (Json{alice.id.toStdString(), bob.id.toStdString()}));
        QVERIFY(g["avatar_url"].is_null());
        QCOMPARE(int(g.size()), 5);

        // In turn: a member who does not exist, an id that is not a text, an empty name, no member
        // list at all, and a name of 65 characters. An empty list in place of a missing one keeps
        // the name rows from failing for the wrong reason.
        const struct { Json body; int status; } refusals[] = {
            {Json{{"name", "x"}, {"members", {"no-such-user"}}}, 400},
            {Json{{"name", "x"}, {"members", {1}}}, 400},
            {Json{{"name", ""}, {"members", Json::array()}}, 400},
            {Json{{"name", "x"}}, 400},
            {Json{{"name", std::string(65, 'x')}, {"members", Json::array()}}, 400},
        };
        for (const auto &refusal : refusals)
            QCOMPARE(f->post(QStringLiteral("/api/groups"), refusal.body, alice.token).status, refusal.status);
        QCOMPARE(f->post(QStringLiteral("/api/groups"), Json{{"name", "x"}, {"members", {"no-such-user"}}}, alice.token).error(),
                 QStringLiteral("成员不存在"));

        const Json leave{{"group_id", groupId.toStdString()}};
        // The order matters. Bob's second attempt gets 404 because he is no longer a member, the
        // same answer as for a group that does not exist. Alice goes last, which shows that the
        // owner may leave as well.
        QCOMPARE(f->post(QStringLiteral("/api/groups/leave"), leave, bob.token).status, 200);
        QCOMPARE(f->post(QStringLiteral("/api/groups/leave"), leave, bob.token).status, 404);
        QCOMPARE(f->post(QStringLiteral("/api/groups/leave"), Json{{"group_id", "nope"}}, alice.token).status, 404);
        QCOMPARE(f->post(QStringLiteral("/api/groups/leave"), leave, alice.token).status, 200);
    }

    // The connection gate in front of the HTTP server, with hand-made requests.
    void rawRequests_data()
    {
        // A row gives the bytes to send, the text that ends the reading and how often it must
        // appear, and the parts the answer must contain. Where the ending is "never appears",
        // reading goes on until the server closes the connection.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QByteArray>("until");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
        // The cuts fall inside the method, the path, a header name and the blank line, so the gate
        // must gather the head over several reads before it decides anything.
        QTest::newRow("request line split")
            << QList<QByteArray>{"GE", "T /hea", "lth HTTP/1.1\r\nHo", "st: x\r\n", "\r\n"}
            << QByteArray("{\"status\":\"ok\"}") << 1 << QList<QByteArray>{"HTTP/1.1 200"};
        // The second request is already in the buffer when the first is answered, so the bytes
        // left over must be kept and handled as a request of their own.
        QTest::newRow("two requests in one write")
            << QList<QByteArray>{health + health} << QByteArray("{\"status\":\"ok\"}") << 2
            << QList<QByteArray>{"HTTP/1.1 200"};
        // The interim answer and the final one are expected back to back, with nothing between
        // them. The final status is 400 because {} has no username or password.
        QTest::newRow("expect 100-continue")
            << QList<QByteArray>{"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n", "{}"}
            << QByteArray("}") << 1 << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400"};
        // The single header is 20,480 bytes long.
        QTest::newRow("head too large")
            << QList<QByteArray>{"GET /health HTTP/1.1\r\nX: " + QByteArray(20 * 1024, 'a') + "\r\n\r\n"}
            << QByteArray("}") << 1 << QList<QByteArray>{"HTTP/1.1 431", "Connection: close"};
        // No body is ever sent: the declared length of 2,000,000 is enough for the refusal, so the
        // server must not wait for the bytes first.
        QTest::newRow("body too large")
            << QList<QByteArray>{"POST /api/login HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"}
            << QByteArray("}") << 1 << QList<QByteArray>{"HTTP/1.1 413", "Connection: close"};
        QTest::newRow("malformed")
            << QList<QByteArray>{"NONSENSE\r\n\r\n"} << QByteArray("}") << 1 << QList<QByteArray>{"HTTP/1.1 400"};
        QTest::newRow("connection close")
            << QList<QByteArray>{"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n"}
            << QByteArray("never appears") << 1 << QList<QByteArray>{"HTTP/1.1 200", "Connection: close"};
        QTest::newRow("websocket path without upgrade")
            << QList<QByteArray>{"GET /ws HTTP/1.1\r\n\r\n"} << QByteArray("}") << 1 << QList<QByteArray>{"HTTP/1.1 400"};
        // The upgrade headers are complete, so the missing token is what is left to refuse. The
        // answer is a plain HTTP 401 given before any switch to WebSocket.
        QTest::newRow("upgrade without token")
            << QList<QByteArray>{"GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"}
            << QByteArray("never appears") << 1 << QList<QByteArray>{"HTTP/1.1 401"};
    }
    void rawRequests()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, until);
        QFETCH(int, count);
        QFETCH(QList<QByteArray>, expected);
        const QByteArray got = rawExchange(*f, pieces, until, count);
        for (const QByteArray &e : expected)
            QVERIFY2(got.contains(e), got.left(300).constData());
        // contains() is satisfied by a single answer; this makes sure that each of the two
        // requests got its own 200.
        if (count > 1)
            QCOMPARE(got.count("HTTP/1.1 200"), count);
        // The server is still fine afterwards.
        QCOMPARE(f->get(QStringLiteral("/health")).status, 200);
    }

    void restartKeepsAccounts()
    {
        const Account alice = f->registerUser(QStringLiteral("alice"));
        f->server->stop();
        // The same fixture starts again on the same data, so both the account and the token given
        // out before the stop must have been read back from the database.
        QVERIFY(f->server->start());
        QCOMPARE(f->get(QStringLiteral("/api/user?id=") + alice.id, alice.token).status, 200);
    }

    // A version 1 database gains the queue index; a user's kept frames are then counted from the
    // index alone and read in order without sorting them all first.
    void keptFramesReadInOrderWithoutSorting()
    {
        SKIP_ON_POSTGRES();
        f->server->stop();
        const QString path = f->dataDir() + QStringLiteral("/oskel-server.db");
        // Asks SQLite how it would run a query, without running it, and joins the steps with |.
        // Column 3 of each row holds the readable description. The values fill the query's two
        // placeholders, recipient and time.
        const auto plan = [](ServerDatabase &db, const QString &sql) {
            QStringList steps;
            db.run(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, {QStringLiteral("u"), 0},
                   [&](const ServerDatabase::Row &q) {
                       steps << q.text(3);
                       return true;
                   });
            return steps.join(u'|');
        };
        {
            // Turns the current file back into something that looks like version 1: no index, and
            // the old number. The block closes this connection, so the open that follows starts
            // from the file and has to migrate it.
            ServerDatabase db;
            QString error;
            QVERIFY(db.open(path, &error));
            QVERIFY(db.run(QStringLiteral("DROP INDEX pending_frames_queue")));
            QVERIFY(db.run(QStringLiteral("PRAGMA user_version=1")));
        }
        ServerDatabase db;
        QString error;
        QVERIFY2(db.open(path, &error), qPrintable(error));
        int version = -1;
        QVERIFY(db.run(QStringLiteral("PRAGMA user_version"), {}, [&](const ServerDatabase::Row &q) {
            version = int(q.integer(0));
            return false;
        }));
        QCOMPARE(version, ServerDatabase::schemaVersion);
        // COVERING means that the table itself is not read, so the index must also hold created_at
        // for the second condition. Dropping that column from the index would change this text.
        QCOMPARE(plan(db, QStringLiteral("SELECT COUNT(*) FROM pending_frames WHERE recipient_id = ? AND created_at > ?")),
                 QStringLiteral("SEARCH pending_frames USING COVERING INDEX pending_frames_queue (recipient_id=?)"));
        // The plan has to be this one step. If the index did not deliver the rows by seq, SQLite
        // would add a second step for sorting them and the joined text would differ.
        QCOMPARE(plan(db, QStringLiteral("SELECT seq, msg_id, frame FROM pending_frames WHERE recipient_id = ? AND "
                                         "created_at > ? ORDER BY seq")),
                 QStringLiteral("SEARCH pending_frames USING INDEX pending_frames_queue (recipient_id=?)"));
    }

    // A version 1 file kept from before opens and migrates as the server left it then: the
    // expected schema and rows were read from the same file migrated by the server of that time.
    void version1FileMigratesAsBefore()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v1.db"));
        {
            QFile script(QStringLiteral(OSKEL_TEST_FIXTURES "/server_db_v1.sql"));
            QVERIFY(script.open(QIODevice::ReadOnly));
            // The connection is a temporary that ends with this statement, so the file is closed
            // before ServerDatabase opens it.
            Sqlite::Connection(path).execScript(QString::fromUtf8(script.readAll()));
        }
        ServerDatabase db;
        QString error;
        QVERIFY2(db.open(path, &error), qPrintable(error));
        QStringList got;
        // Takes in the schema, the kept frames, the counters SQLite keeps for AUTOINCREMENT
        // columns and the version number. The first two are sorted so that the result does not
        // depend on storage order.
        for (const char *sql : {"SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name",
                                "SELECT * FROM pending_frames ORDER BY seq", "SELECT * FROM sqlite_sequence",
                                "PRAGMA user_version"}) {
            QVERIFY(db.run(QString::fromLatin1(sql), {}, [&](const ServerDatabase::Row &row) {
                QStringList columns;
                for (int i = 0; i < row.columnCount(); ++i)
                    columns << row.text(i);
                got << columns.join(u'|');
                return true;
            }));
        }
        QFile expected(QStringLiteral(OSKEL_TEST_FIXTURES "/server_db_v1_migrated.txt"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        // The expected file holds one row per line with columns joined by |, and empty lines are
        // dropped. A value with a line break in it would be one entry in got but several here, so
        // the fixture's rows have to fit on one line each.
        QCOMPARE(got, QString::fromUtf8(expected.readAll()).split(u'\n', Qt::SkipEmptyParts));
    }

    void refusesNewerSchema()
    {
        f->server->stop();
        {
            ServerDatabase db;
            QString error;
            QVERIFY2(db.open(f->databaseAddress(), &error), qPrintable(error));
            // The version lives in a table on PostgreSQL and in the file header on SQLite. 99 only
            // has to be higher than ServerDatabase::schemaVersion.
            QVERIFY(db.run(TestDatabase::onPostgres() ? QStringLiteral("UPDATE schema_version SET version = 99")
                                                      : QStringLiteral("PRAGMA user_version=99")));
        }
        QString error;
        // The server must refuse to start on tables from a later schema, and say why, in place of
        // working on a layout it does not know.
        QVERIFY(!f->server->start(&error));
        QVERIFY2(error.contains(QStringLiteral("newer")), qPrintable(error));
    }

private:
    // Set by init and dropped by cleanup around every test; productionPasswordHashing replaces it
    // with a server of its own.
    std::unique_ptr<ServerFixture> f;
};

QTEST_MAIN(TstServerHttp)
#include "tst_server_http.moc"
