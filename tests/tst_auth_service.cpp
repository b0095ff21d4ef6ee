// The account session against the real server, and against a scripted HTTP peer for the
// answers a real server never gives.
#include "client_harness.h"

#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/http_answer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Answers every HTTP request with the next scripted response and records the requests.
class ScriptedHttp : public QObject
{
public:
    // One scripted reply. Tests append it as a brace list such as {401, "application/json", body},
    // so the order of the members is part of how the scripts are written.
    struct Response
    {
        int status;
        QByteArray contentType;
        QByteArray body;
    };

    ScriptedHttp()
    {
        // Port 0 lets the system pick a free port, which port() then reports, so no fixed number
        // can clash with another program.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // takes sockets until none is pending.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QList<Response> script;
    QList<QByteArray> requests; // request line + headers + body
    bool silent = false;        // requests are taken in and never answered

private:
    // readyRead only says that some bytes came, so a request may arrive in pieces. Each socket has
    // its own buffer, and nothing is recorded or answered until header and body are complete.
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // The blank line that ends the header has not come yet. The bytes stay in the buffer and
        // the next readyRead tries again.
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off; 15 is the length of "content-length:". A request without that header keeps length
        // 0.
        for (const QByteArray &line : buffer.left(headerEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 is the blank-line separator. With the header ending at 120 and a content length of
        // 30, 154 bytes must be there before the request counts as whole.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QByteArray request = buffer.left(headerEnd + 4 + length);
        // Only this request is cut off, so bytes that already belong to the next one on the same
        // connection are kept.
        buffer.remove(0, headerEnd + 4 + length);
        // This comes before the recording and the script, so that link attempts neither use up a
        // scripted answer nor disturb the counts and requests.last() the tests rely on.
        if (request.startsWith("GET /ws")) { // the chat service's relay link: no relay here
            socket->abort();
            return;
        }
        // Recorded before the silent check, so a test can still count requests that get no answer.
        requests.append(request);
        if (silent)
            return;
        // Each answer is used once, in the order of arrival. A request beyond the script gets a
        // 500 at once instead of leaving the client to wait.
        const Response r = script.isEmpty() ? Response{500, "text/plain", "no script"} : script.takeFirst();
        socket->write(httpAnswer(r.status, r.contentType, r.body));
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A null key leaves public_key out altogether, while an empty but non-null one would be sent as an
// empty text. The key goes in without JSON escaping, which Base64 does not need.
QByteArray loginAnswer(const QString &publicKey)
{
    QByteArray body = "{\"user_id\":\"u1\",\"username\":\"alice\",\"token\":\"tok\"";
    if (!publicKey.isNull())
        body += ",\"public_key\":\"" + publicKey.toUtf8() + '"';
    return body + '}';
}

int countRequests(const QList<QByteArray> &requests, const QByteArray &start)
{
    // The match starts at the request's first byte, so start is a method and a path. A closing
    // space, as in "POST /api/logout ", also fixes where the path ends.
    return int(std::count_if(requests.begin(), requests.end(), [&](const QByteArray &r) { return r.startsWith(start); }));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows of its
// namesake. Each test builds its own server and client, so nothing carries over from one to the
// next.
class TstAuthService : public QObject
{
    Q_OBJECT

private slots:
    void sessionSurvivesRestartAndLogoutEndsIt()
    {
        TestServer server;
        auto client = std::make_unique<TestClient>(server.port());
        QVERIFY(!client->auth().isLoggedIn());
        QCOMPARE(client->auth().authHeaders().size(), 1); // content type only while logged out

        QSignalSpy changes(&client->auth(), &AuthService::changed);
        QVERIFY(client->registerAs(QStringLiteral("alice")));
        // The spy was set up after construction, so this is the registration alone: the whole
        // login state changes under a single signal.
        QCOMPARE(changes.size(), 1);
        const QString id = client->id();
        QVERIFY(!id.isEmpty());
        QCOMPARE(client->auth().authHeaders().value(QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + *client->auth().token());
        QCOMPARE(client->services().prefs().value(QStringLiteral("user_id")), id);
        QCOMPARE(client->services().prefs().value(QStringLiteral("username")), QStringLiteral("alice"));

        // A restart restores the session from the stores, and the relay link comes up again.
        auto restarted = std::make_unique<TestClient>(*client, server.port());
        // The restarted client is built from the first, so the first may go only now. After this,
        // the connection awaited below can only be the restarted client's own.
        client.reset();
        QVERIFY(restarted->auth().isLoggedIn());
        QCOMPARE(restarted->id(), id);
        QVERIFY(restarted->waitConnected());

        await(restarted->auth().logout());
        QVERIFY(!restarted->auth().isLoggedIn());
        QVERIFY(!restarted->auth().token());
        QVERIFY(!restarted->services().prefs().value(QStringLiteral("user_id")));
        // The token lives in the secure store and not with the user id in the preferences, so both
        // places are checked after logout.
        QVERIFY(!await(restarted->services().secure().read(QStringLiteral("token"))));
        // The link goes down through the event loop, so the check is repeated while events run
        // instead of being made once.
        QTRY_VERIFY(!restarted->chat().isConnected());

        // A third client over the same stores shows that logout left nothing a later start could
        // restore.
        TestClient afterLogout(*restarted, server.port());
        QVERIFY(!afterLogout.auth().isLoggedIn());
    }

    void storedUserIdWithoutTokenRestoresNothing()
    {
        TestServer server;
        TestClient first(server.port());
        // The first client serves only to put a user id into the preferences without a token
        // beside it.
        first.services().prefs().setValue(QStringLiteral("user_id"), QStringLiteral("u9"));
        TestClient second(first, server.port());
        // Restoring has finished, so the next check finds a session that was rejected and not one
        // that is still being read.
        QVERIFY(second.auth().isRestored());
        QVERIFY(!second.auth().isLoggedIn());
    }

    // A refusal that can be read as a JSON object gives its own error text, or the fallback of
    // login or registration, and logs nothing. An answer that cannot be used gives the connection
    // text and one log line; an empty logPrefix marks the first kind.
    void refusalsAndFailures_data()
    {
        QTest::addColumn<bool>("isLogin");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logPrefix");
        QTest::newRow("login refused with error") << true << 401 << QByteArray("application/json") << QByteArray(R"({"error":"用户名或密码错误"})") << QStringLiteral("用户名或密码错误") << QString();
        QTest::newRow("login refused without error") << true << 403 << QByteArray("application/json") << QByteArray("{}") << QStringLiteral("登录失败") << QString();
        QTest::newRow("login refusal not json") << true << 502 << QByteArray("text/html") << QByteArray("<html>bad gateway</html>") << QStringLiteral("无法连接服务器") << QStringLiteral("Login error: ");
        QTest::newRow("login 200 not an object") << true << 200 << QByteArray("application/json") << QByteArray("[1]") << QStringLiteral("无法连接服务器") << QStringLiteral("Login error: ");
        // The object parses and the status is 200, but a token of 5 is not turned into text; the
        // answer counts as unusable.
        QTest::newRow("login token not a text") << true << 200 << QByteArray("application/json") << QByteArray(R"({"user_id":"u","username":"a","token":5})") << QStringLiteral("无法连接服务器") << QStringLiteral("Login error: ");
        QTest::newRow("register taken") << false << 409 << QByteArray("application/json") << QByteArray(R"({"error":"用户名已存在"})") << QStringLiteral("用户名已存在") << QString();
        QTest::newRow("register refused without error") << false << 400 << QByteArray("application/json; charset=utf-8") << QByteArray(R"({"message":"x"})") << QStringLiteral("注册失败") << QString();
        QTest::newRow("register refusal not json") << false << 500 << QByteArray() << QByteArray("oops") << QStringLiteral("无法连接服务器") << QStringLiteral("Register error: ");
        // Byte E9 is é in Latin-1 and is not valid UTF-8 in this place, so the row passes only if
        // plain text without a charset is read as Latin-1.
        QTest::newRow("latin-1 without charset") << true << 401 << QByteArray("text/plain") << QByteArray("{\"error\":\"caf\xe9\"}") << QStringLiteral("café") << QString();
        // The charset named in the header wins over the UTF-8 that JSON gets by default: byte EF
        // must come out as ï. The hex escape ends before the v, which is not a hex digit.
        QTest::newRow("named charset") << true << 401 << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("{\"error\":\"na\xefve\"}") << QStringLiteral("naïve") << QString();
        // FF never occurs in UTF-8. The whole answer is given up rather than showing the user a
        // text with replacement characters.
        QTest::newRow("invalid utf-8") << true << 401 << QByteArray("application/json") << QByteArray("{\"error\":\"\xff\"}") << QStringLiteral("无法连接服务器") << QStringLiteral("Login error: ");
    }
    void refusalsAndFailures()
    {
        QFETCH(bool, isLogin);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, logPrefix);
        ScriptedHttp http;
        http.script.append({status, contentType, body});
        TestClient client(http.port());
        QSignalSpy changes(&client.auth(), &AuthService::changed);
        LogCapture log;
        const auto result = isLogin ? await(client.auth().login(QStringLiteral("alice"), QStringLiteral("pw")))
                                    : await(client.auth().registerUser(QStringLiteral("alice"), QStringLiteral("pw")));
        // login and registerUser return the text to show on failure and nullopt on success.
        QCOMPARE(result, std::optional<QString>(expected));
        QVERIFY(!client.auth().isLoggedIn());
        QCOMPARE(changes.size(), 0);
        // Both prefixes are counted together: an explained refusal must leave 0 lines, an unusable
        // answer exactly 1.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Login error: ")).size() + log.linesStartingWith(QStringLiteral("Register error: ")).size(),
                 logPrefix.isEmpty() ? 0 : 1);
        // The password is "pw", so no log line of these rows may contain those two letters, not
        // even inside a word.
        QVERIFY(!log.contains(QStringLiteral("pw")));
    }

    void publicKeyUploadOnlyWhenTheServerHoldsAnotherKey()
    {
        ScriptedHttp http;
        TestClient client(http.port());
        // The key must exist before the answer is scripted, because the first login has to return
        // this very key.
        await(client.auth().e2e().init());
        const QString ownKey = await(client.auth().e2e().getPublicKeyBase64());

        http.script.append({200, "application/json", loginAnswer(ownKey)});
        QCOMPARE(await(client.auth().login(QStringLiteral("alice"), QStringLiteral("pw"))), std::nullopt);
        QCOMPARE(countRequests(http.requests, "PUT /api/user/public-key"), 0);

        // Without a key in the answer the client uploads its own, so this login uses two scripted
        // answers: first the login's, then the upload's.
        http.script.append({200, "application/json", loginAnswer(QString())});
        http.script.append({500, "text/plain", "ignored"}); // the upload's answer is not examined
        QCOMPARE(await(client.auth().login(QStringLiteral("alice"), QStringLiteral("pw"))), std::nullopt);
        // The record covers the whole test: 0 uploads from the first login plus 1 from the second.
        QCOMPARE(countRequests(http.requests, "PUT /api/user/public-key"), 1);
        const QByteArray upload = http.requests.last();
        // The upload already carries the token of the login that caused it, so the token must be
        // in place before the upload starts.
        QVERIFY(upload.contains("Authorization: Bearer tok"));
        QVERIFY(upload.contains(ownKey.toUtf8()));
        QVERIFY(client.auth().isLoggedIn());
    }

    void lookupValueIsOneQueryComponent()
    {
        ScriptedHttp http;
        TestClient client(http.port());
        http.script.append({404, "application/json", R"({"error":"x"})"});
        // Left as they are, & would start a second parameter and # would end the query. They must
        // arrive as %26 and %23, with = as %3D and the space as %20.
        QCOMPARE(await(client.auth().findUser(std::nullopt, QStringLiteral("a&b=c#d e"))), std::nullopt);
        QVERIFY(http.requests.last().startsWith("GET /api/user?username=a%26b%3Dc%23d%20e HTTP/1.1"));

        http.script.append({200, "application/json", R"({"id":"7","username":"x","last_seen":1000000000})"});
        // With both values given, the id is used and the name dropped; the space after id=7 in the
        // next check proves that no further parameter follows.
        const auto byId = await(client.auth().findUser(QStringLiteral("7"), QStringLiteral("ignored")));
        QVERIFY(http.requests.last().startsWith("GET /api/user?id=7 "));
        QVERIFY(byId);
        // The server sends last_seen in seconds and the client keeps a point in time: 1000000000 s
        // is 1000000000000 ms.
        QCOMPARE(byId->lastSeenAt->toMSecsSinceEpoch(), 1'000'000'000'000LL);
    }

    void accountsOfOneInstallationShareItsKey()
    {
        TestServer server;
        TestClient client(server.port());
        QVERIFY(client.registerAs(QStringLiteral("first")));
        const QString firstId = client.id();
        // Logout ends the session but keeps the installation's key, which the second account then
        // registers with.
        await(client.auth().logout());
        QVERIFY(client.registerAs(QStringLiteral("second")));
        await(client.auth().logout());
        // Logging in again publishes the same installation key for the account.
        QVERIFY(client.loginAs(QStringLiteral("first")));
        const auto first = await(client.auth().findUser(firstId));
        const auto second = await(client.auth().findUser(std::nullopt, QStringLiteral("second")));
        QVERIFY(first && second);
        // Two missing keys would also compare equal on the next line, so the presence of a key is
        // checked first.
        QVERIFY(first->publicKeyB64 && !first->publicKeyB64->isEmpty());
        QCOMPARE(first->publicKeyB64, second->publicKeyB64);
        QCOMPARE(*first->publicKeyB64, await(client.auth().e2e().getPublicKeyBase64()));
        QCOMPARE(await(client.auth().findUser(std::nullopt, QStringLiteral("nobody"))), std::nullopt);
    }

    void deadServerGivesTheProductText()
    {
        quint16 port;
        {
            // The probe gets a free port and closes at the end of the block, which leaves a port
            // number where nothing listens.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        TestClient client(port);
        LogCapture log;
        QCOMPARE(await(client.auth().login(QStringLiteral("a"), QStringLiteral("b"))), std::optional<QString>(QStringLiteral("无法连接服务器")));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Login error: ")).size(), 1);
        QCOMPARE(await(client.auth().findUser(QStringLiteral("1"))), std::nullopt);
        // The caller gets the same nullopt as for an unknown user; this log line is what tells a
        // failed request from an empty result.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Find user error: ")).size(), 1);
    }

    // Logout asks the server to revoke the token first; whatever the server does, the session
    // here ends within the request's short timeout.
    void logoutRevokesTheTokenFirst_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("maxMs");
        QTest::newRow("running: the token is revoked") << QStringLiteral("running") << 2000;
        QTest::newRow("stopped") << QStringLiteral("stopped") << 1000;
        QTest::newRow("refusing the token") << QStringLiteral("refusing") << 1000;
        // The bound follows the client's own timeout constant, with 1500 ms to spare, so a changed
        // timeout does not need a new number here.
        QTest::newRow("never answering") << QStringLiteral("silent") << AuthService::kLogoutRequestTimeoutMs + 1500;
    }
    void logoutRevokesTheTokenFirst()
    {
        QFETCH(QString, server);
        QFETCH(int, maxMs);
        TestServer real;
        ScriptedHttp scripted;
        const bool isReal = server == QLatin1String("running") || server == QLatin1String("stopped");
        TestClient client(isReal ? real.port() : scripted.port());
        if (isReal) {
            QVERIFY(client.registerAs(QStringLiteral("alice")));
        } else {
            await(client.auth().e2e().init());
            // The answer holds the client's own key, so login uploads nothing and the 401 scripted
            // next is left for the logout request.
            scripted.script.append({200, "application/json", loginAnswer(await(client.auth().e2e().getPublicKeyBase64()))});
            scripted.script.append({401, "application/json", R"({"error":"未登录或登录已过期"})"});
            QCOMPARE(await(client.auth().login(QStringLiteral("alice"), QStringLiteral("pw"))), std::nullopt);
            // Switched on only after login, which needed its answer. From here on requests are
            // recorded but the 401 stays unused.
            scripted.silent = server == QLatin1String("silent");
        }
        // Copied now because logout clears it; the running row needs it afterwards to ask the
        // server.
        const QString token = *client.auth().token();
        if (server == QLatin1String("stopped"))
            real.stop();

        QElapsedTimer clock;
        clock.start();
        await(client.auth().logout());
        QVERIFY2(clock.elapsed() < maxMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!client.auth().isLoggedIn());
        QVERIFY(!client.auth().token());
        QVERIFY(!await(client.services().secure().read(QStringLiteral("token"))));

        if (!isReal) {
            // Exactly one request, whether it was answered with 401 or not at all: logout does not
            // try again.
            QCOMPARE(countRequests(scripted.requests, "POST /api/logout "), 1);
            QVERIFY(scripted.requests.last().contains("Authorization: Bearer tok"));
        } else if (server == QLatin1String("running")) {
            // The client has dropped the token, so a separate network manager presents the copy. A
            // 401 then shows that the server itself revoked it.
            QNetworkAccessManager nam;
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/user?username=alice").arg(real.port())));
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            QNetworkReply *reply = nam.get(request);
            QVERIFY(waitFor([&] { return reply->isFinished(); }));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
            delete reply;
        }
    }

    void goingAwayEndsRequestsThatNeverGetAnAnswer()
    {
        // A server that takes connections and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held.append(socket);
        });
        auto client = std::make_unique<TestClient>(silent.serverPort());
        // The probes start both calls without waiting for them, so that the two requests are open
        // at the same time.
        TaskProbe<std::optional<QString>> login(client->auth().login(QStringLiteral("a"), QStringLiteral("b")));
        TaskProbe<std::optional<ChatUser>> lookup(client->auth().findUser(QStringLiteral("1")));
        // Two held connections mean that both requests are really under way when the client is
        // destroyed.
        QVERIFY(waitFor([&] { return held.size() == 2; }));
        QVERIFY(!login.done() && !lookup.done());

        // No event loop runs between this line and the checks, so a result delivered later through
        // the loop would fail the test.
        client.reset();
        // Both callers resumed during the destruction itself, with the failure results.
        QVERIFY(login.done() && login.result());
        QCOMPARE(*login.result(), std::optional<QString>(QStringLiteral("无法连接服务器")));
        QVERIFY(lookup.done() && lookup.result());
        // The outer optional says that the task finished, the inner one that no user was found.
        QCOMPARE(*lookup.result(), std::nullopt);
    }
};

// Runs the tests with an event loop but without a GUI. The moc file is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstAuthService)
#include "tst_auth_service.moc"
