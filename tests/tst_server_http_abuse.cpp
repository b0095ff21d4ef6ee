// oskel-server's HTTP front under careless and hostile clients: slow heads and bodies, many
// connections from one address, uploads beyond a user's share, pipelined requests. Each abusive
// client comes from its own loopback address (127.0.0.2 and up); while it runs, an innocent
// client at 127.0.0.1 must still get everything done.
#include "tst_server_support.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

std::unique_ptr<QTcpSocket> connectFrom(ServerFixture &f, int lastOctet)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(lastOctet)), 0);
    socket->connectToHost(QHostAddress::LocalHost, f.server->port());
    socket->waitForConnected(5000);
    return socket;
}

// Writes `piece` again every few milliseconds, for as long as the socket lives.
void trickle(QTcpSocket &socket, const QByteArray &piece, int everyMs = 20)
{
    auto *timer = new QTimer(&socket);
    QObject::connect(timer, &QTimer::timeout, &socket, [&socket, piece] {
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.write(piece);
    });
    timer->start(everyMs);
}

// Reads into `got` until it holds `until` (count times) or the server closed the connection.
bool readUntil(QTcpSocket &socket, QByteArray &got, const QByteArray &until, int count = 1,
               int timeoutMs = 10'000)
{
    const bool done = waitUntil([&] {
        got += socket.readAll();
        return got.count(until) >= count || socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    got += socket.readAll();
    return done;
}

bool closedByServer(QTcpSocket &socket, int timeoutMs = 5000)
{
    return waitUntil([&] {
        socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
}

QByteArray uploadHead(const Account &user, qint64 contentLength)
{
    return "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + user.token.toLatin1()
        + "\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: "
        + QByteArray::number(contentLength) + "\r\n\r\n";
}

const QByteArray filePartHead =
    "--zz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n";

QByteArray pattern(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 977) & 0xff);
    return out;
}

// The body of the first response in `got` (by its Content-Length), and what follows it.
std::pair<QByteArray, QByteArray> firstResponse(const QByteArray &got)
{
    const qsizetype headEnd = got.indexOf("\r\n\r\n");
    const qsizetype at = got.indexOf("Content-Length: ");
    if (headEnd < 0 || at < 0 || at > headEnd)
        return {};
    const qint64 length = got.mid(at + 16, got.indexOf("\r\n", at) - at - 16).toLongLong();
    return {got.mid(headEnd + 4, length), got.mid(headEnd + 4 + length)};
}

struct AbuseCase
{
    std::function<void(ServerConfig &)> tweak;
    // Starts the abuse, checks the innocent client while it runs, then what the abuser got.
    std::function<void(ServerFixture &)> run;
};

#define INNOCENT_STILL_SERVED(f) QCOMPARE(innocentClientFails(f), QString())

} // namespace

Q_DECLARE_METATYPE(AbuseCase)

class TstServerHttpAbuse : public QObject
{
    Q_OBJECT

private slots:
    void abuse_data()
    {
        QTest::addColumn<AbuseCase>("abuse");

        QTest::newRow("slowloris head") << AbuseCase{
            [](ServerConfig &c) { c.requestHeadTimeoutMs = 300; },
            [](ServerFixture &f) {
                // A kept-alive connection quiet between requests is not cut by the deadline.
                auto keptAlive = connectFrom(f, 3);
                const QByteArray health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
                keptAlive->write(health);
                QByteArray answers;
                QVERIFY(readUntil(*keptAlive, answers, "}"));
                std::vector<std::unique_ptr<QTcpSocket>> slow;
                for (int i = 0; i < 20; ++i) {
                    slow.push_back(connectFrom(f, 2));
                    slow.back()->write("GET /health HTTP/1.1\r\nX-Filler: ");
                    trickle(*slow.back(), "a"); // the head never ends; each byte restarts the idle timer
                }
                INNOCENT_STILL_SERVED(f);
                for (auto &s : slow) {
                    QByteArray got;
                    QVERIFY(readUntil(*s, got, "never appears", 1, 5000));
                    QVERIFY2(got.startsWith("HTTP/1.1 408"), got.constData());
                }
                keptAlive->write(health);
                QVERIFY(readUntil(*keptAlive, answers, "}", 2));
                QCOMPARE(answers.count("HTTP/1.1 200"), 2);
            }};

        QTest::newRow("chunked body the gate cannot bound") << AbuseCase{
            {},
            [](ServerFixture &f) {
                auto s = connectFrom(f, 2);
                s->write("POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "100000\r\n" + QByteArray(64 * 1024, '{'));
                QByteArray got;
                QVERIFY(readUntil(*s, got, "}"));
                QVERIFY2(got.startsWith("HTTP/1.1 411"), got.constData());
                INNOCENT_STILL_SERVED(f);
            }};

        QTest::newRow("slow body") << AbuseCase{
            [](ServerConfig &c) {
                c.minBodyBytesPerSecond = 2000;
                c.bodyGraceMs = 200;
            },
            [](ServerFixture &f) {
                auto s = connectFrom(f, 2);
                s->write("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
                trickle(*s, "          "); // 500 bytes a second
                INNOCENT_STILL_SERVED(f);
                QByteArray got;
                QVERIFY(readUntil(*s, got, "never appears", 1, 5000));
                QVERIFY2(got.startsWith("HTTP/1.1 408"), got.constData());
            }};

        QTest::newRow("many connections from one address") << AbuseCase{
            [](ServerConfig &c) { c.maxConnectionsPerAddress = 5; },
            [](ServerFixture &f) {
                std::vector<std::unique_ptr<QTcpSocket>> held;
                for (int i = 0; i < 5; ++i)
                    held.push_back(connectFrom(f, 2));
                INNOCENT_STILL_SERVED(f);
                auto oneTooMany = connectFrom(f, 2);
                QVERIFY(closedByServer(*oneTooMany, 2000));
                for (auto &s : held)
                    QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
                // Another address is counted on its own.
                auto other = connectFrom(f, 3);
                other->write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
                QByteArray got;
                QVERIFY(readUntil(*other, got, "}"));
                QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
                // A place is given back when one of them goes.
                held.pop_back();
                QVERIFY(waitUntil([&] {
                    auto again = connectFrom(f, 2);
                    again->write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
                    QByteArray answer;
                    readUntil(*again, answer, "}", 1, 1000);
                    return answer.startsWith("HTTP/1.1 200");
                }));
            }};

        QTest::newRow("uploads in parallel from one user") << AbuseCase{
            {},
            [](ServerFixture &f) {
                const Account mallory = f.registerUser(QStringLiteral("mallory"));
                const Account alice = f.registerUser(QStringLiteral("alice"));
                std::vector<std::unique_ptr<QTcpSocket>> uploads;
                for (int i = 0; i < 2; ++i) {
                    uploads.push_back(connectFrom(f, 2 + i));
                    uploads.back()->write(uploadHead(mallory, 1'000'000) + filePartHead);
                }
                QVERIFY(waitUntil([&] { return f.server->activeUploads() == 2; }));
                auto third = connectFrom(f, 4);
                third->write(uploadHead(mallory, 1'000'000) + filePartHead);
                QByteArray got;
                QVERIFY(readUntil(*third, got, "}"));
                QVERIFY2(got.startsWith("HTTP/1.1 429"), got.constData());
                QCOMPARE(jsonText(parseJson(got.mid(got.indexOf("\r\n\r\n") + 4)), "error"),
                         QStringLiteral("同时上传的文件过多，请等待当前上传完成"));
                INNOCENT_STILL_SERVED(f);
                // Other users still have their places.
                QCOMPARE(f.upload("mine", QStringLiteral("a.txt"), alice.token).status, 200);
            }};

        auto smallQuota = [](ServerConfig &c) {
            c.storageQuotaBytes = 10'000;
            c.maxMultipartOverheadBytes = 1024;
        };
        QTest::newRow("quota: declared length") << AbuseCase{
            smallQuota,
            [](ServerFixture &f) {
                const Account mallory = f.registerUser(QStringLiteral("mallory"));
                QCOMPARE(f.upload(pattern(6000), QStringLiteral("a.bin"), mallory.token).status, 200);
                // Refused from the head alone: no byte of the body was sent.
                auto s = connectFrom(f, 2);
                s->write(uploadHead(mallory, 8000));
                QByteArray got;
                QVERIFY(readUntil(*s, got, "}"));
                QVERIFY2(got.startsWith("HTTP/1.1 507"), got.constData());
                QCOMPARE(jsonText(parseJson(got.mid(got.indexOf("\r\n\r\n") + 4)), "error"),
                         QStringLiteral("存储空间不足 (每个用户最多10 kB)"));
                INNOCENT_STILL_SERVED(f);
                QCOMPARE(f.upload(pattern(3000), QStringLiteral("b.bin"), mallory.token).status, 200);
                QCOMPARE(f.upload(pattern(1001), QStringLiteral("c.bin"), mallory.token).status, 507);
            }};

        QTest::newRow("quota: crossed while streaming") << AbuseCase{
            smallQuota,
            [](ServerFixture &f) {
                const Account mallory = f.registerUser(QStringLiteral("mallory"));
                QCOMPARE(f.upload(pattern(6000), QStringLiteral("a.bin"), mallory.token).status, 200);
                // Declared within the quota once the form's share is taken off; the file is not.
                const HttpResult over = f.upload(pattern(4500), QStringLiteral("b.bin"), mallory.token);
                QCOMPARE(over.status, 507);
                QVERIFY(over.error().startsWith(QStringLiteral("存储空间不足")));
                QVERIFY(waitUntil([&] { return f.server->activeUploads() == 0; }));
                INNOCENT_STILL_SERVED(f);
                QCOMPARE(f.upload(pattern(4000), QStringLiteral("c.bin"), mallory.token).status, 200);
            }};

        QTest::newRow("slow upload") << AbuseCase{
            [](ServerConfig &c) {
                c.minBodyBytesPerSecond = 2000;
                c.bodyGraceMs = 200;
            },
            [](ServerFixture &f) {
                const Account mallory = f.registerUser(QStringLiteral("mallory"));
                auto s = connectFrom(f, 2);
                s->write(uploadHead(mallory, 1'000'000) + filePartHead);
                trickle(*s, "0123456789");
                QVERIFY(waitUntil([&] { return f.server->activeUploads() == 1; }));
                INNOCENT_STILL_SERVED(f);
                QByteArray got;
                QVERIFY(readUntil(*s, got, "never appears", 1, 5000));
                QVERIFY2(got.startsWith("HTTP/1.1 408"), got.constData());
                QCOMPARE(f.server->activeUploads(), 0);
            }};

        QTest::newRow("pipelined: a download, then /health") << AbuseCase{
            {},
            [](ServerFixture &f) {
                const Account alice = f.registerUser(QStringLiteral("alice"));
                const QByteArray content = pattern(4 << 20);
                const HttpResult up = f.upload(content, QStringLiteral("big.bin"), alice.token);
                QCOMPARE(up.status, 200);
                auto s = connectFrom(f, 2);
                s->write("GET " + jsonText(up.json(), "url").toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n"
                         "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
                INNOCENT_STILL_SERVED(f);
                QByteArray got;
                QVERIFY(readUntil(*s, got, "{\"status\":\"ok\"}"));
                const auto [body, rest] = firstResponse(got);
                QCOMPARE(body.size(), content.size());
                QVERIFY(body == content);
                QVERIFY2(rest.startsWith("HTTP/1.1 200"), rest.left(200).constData());
            }};

        QTest::newRow("pipelined: a login (hashed on a worker), then /health") << AbuseCase{
            {},
            [](ServerFixture &f) {
                f.registerUser(QStringLiteral("alice"));
                const QByteArray login = R"({"username":"alice","password":"secret1"})";
                auto s = connectFrom(f, 2);
                QByteArray requests;
                for (int i = 0; i < 3; ++i) {
                    requests += "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + QByteArray::number(login.size()) + "\r\n\r\n" + login
                        + "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
                }
                s->write(requests);
                INNOCENT_STILL_SERVED(f);
                QByteArray got;
                QVERIFY(readUntil(*s, got, "HTTP/1.1 200", 6));
                QCOMPARE(got.count("HTTP/1.1 200"), 6);
                for (int i = 0; i < 3; ++i) {
                    auto [loginBody, rest] = firstResponse(got);
                    QVERIFY2(!jsonText(parseJson(loginBody), "token").isEmpty(), loginBody.constData());
                    const auto [healthBody, after] = firstResponse(rest);
                    QCOMPARE(healthBody, QByteArray("{\"status\":\"ok\"}"));
                    got = after;
                }
            }};
    }
    void abuse()
    {
        QFETCH(AbuseCase, abuse);
        ServerFixture f(abuse.tweak);
        QVERIFY(f.started);
        abuse.run(f);
    }

    // Every relay link gives its connection place back when it ends, whoever ends it: over a
    // server's life there are many more links (reconnects included) than places.
    void relayLinksGiveTheirPlacesBack_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::newRow("client closes") << false;
        QTest::newRow("server closes it (message too large)") << true;
    }
    void relayLinksGiveTheirPlacesBack()
    {
        QFETCH(bool, serverCloses);
        ServerFixture f([&](ServerConfig &c) {
            c.maxConnections = 8;
            if (serverCloses)
                c.maxWebSocketMessageBytes = 1024;
        });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        for (int i = 0; i < 20; ++i) {
            RelayClient link;
            QVERIFY2(link.join(f, alice.token), qPrintable(QStringLiteral("link %1").arg(i)));
            if (serverCloses) {
                QSignalSpy gone(&link.socket, &QWebSocket::disconnected);
                link.sendText(QString(2000, u'x'));
                QVERIFY(gone.wait(5000));
            } else {
                link.socket.close();
            }
            QVERIFY(waitUntil([&] { return f.server->relaySessionCount() == 0; }));
        }
        QCOMPARE(innocentClientFails(f), QString());
    }
};

QTEST_MAIN(TstServerHttpAbuse)
#include "tst_server_http_abuse.moc"
