#pragma once
// Shared by the tst_server_* tests: a real OskelServer on 127.0.0.1, port 0, in a temporary
// data directory, with HTTP and relay clients of the kinds the desktop client uses. Under
// tests/support/with-postgres (OSKEL_TEST_POSTGRES set) the server keeps its tables in that
// PostgreSQL database instead, each fixture in a fresh schema of its own.

#include "oskel_server.h"
#include "postgres_backend.h"
#include "secure_random.h"
#include "server_log.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <memory>

using Json = nlohmann::ordered_json;

// Processes events until cond() holds; false after timeoutMs.
template<typename Cond>
bool waitUntil(Cond cond, int timeoutMs = 10'000)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0, and once more after the last wait.
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// With exceptions turned off, bad text gives a discarded value. That isn't an object, so
// jsonText() can be used on it unchecked.
inline Json parseJson(const QByteArray &text)
{
    return Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
}

// A missing key, a value that isn't a string and a non-object all give a null QString. contains()
// has to come first, because operator[] on a const object requires the key to exist.
inline QString jsonText(const Json &value, const char *key)
{
    return value.is_object() && value.contains(key) && value[key].is_string()
        ? QString::fromStdString(value[key].get<std::string>())
        : QString();
}

struct HttpResult
{
    // Stays 0 when no HTTP status arrived, as after a refused connection.
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    Json json() const { return parseJson(body); }
    QString error() const { return jsonText(json(), "error"); }
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            // HTTP header names ignore case. The first match wins, and a missing header gives an
            // empty array.
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

// The database a fixture's server keeps its tables in: the SQLite file in its data directory,
// or a schema of the test PostgreSQL made for it and dropped with it.
class TestDatabase
{
public:
    static QString postgres() { return qEnvironmentVariable("OSKEL_TEST_POSTGRES"); }
    static bool onPostgres() { return !postgres().isEmpty(); }

    explicit TestDatabase(const QString &sqlitePath)
    {
        if (!onPostgres()) {
            m_address = sqlitePath;
            return;
        }
        m_schema = QStringLiteral("t_") + SecureRandom::hex(8);
        QString error;
        if (!PostgresBackend::execute(postgres(), QStringLiteral("CREATE SCHEMA ") + m_schema, &error))
            qWarning() << "cannot make the test schema:" << error;
        m_address = postgres() + (postgres().contains(u'?') ? u'&' : u'?')
            + QStringLiteral("options=-csearch_path%3D") + m_schema;
    }
    ~TestDatabase()
    {
        QString error;
        if (!m_schema.isEmpty()
            && !PostgresBackend::execute(postgres(), QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema), &error))
            qWarning() << "cannot drop the test schema:" << error;
    }
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // What ServerDatabase::open and ServerConfig::database take.
    const QString &address() const { return m_address; }

private:
    QString m_schema;
    QString m_address;
};

// For a case that looks into the SQLite file itself (its pragmas, its plans, its modes).
#define SKIP_ON_POSTGRES()                                                                                    \
    do {                                                                                                       \
        if (TestDatabase::onPostgres())                                                                        \
            QSKIP("reads the SQLite file itself; the PostgreSQL run leaves it out");                           \
    } while (false)

// id and token come from the register answer and are empty if it lacked them; name is what the
// test asked for.
struct Account
{
    QString id;
    QString name;
    QString token;
};

class ServerFixture
{
public:
    explicit ServerFixture(const std::function<void(ServerConfig &)> &tweak = {})
    {
        ServerConfig config;
        config.dataDir = dir.path() + QStringLiteral("/data");
        if (TestDatabase::onPostgres())
            config.database = database.address();
        auto offset = clockOffset;
        config.clock = [offset] { return QDateTime::currentMSecsSinceEpoch() + *offset; };
        // Cheap hashing keeps the suites quick (under sanitizers too); one test uses the real cost.
        config.argon2MemoryKiB = 1024;
        config.argon2Iterations = 1;
        // ctest runs the relay suites once more with the links on the hub's thread.
        if (qEnvironmentVariableIsSet("OSKEL_RELAY_THREADS"))
            config.relayThreads = qEnvironmentVariableIntValue("OSKEL_RELAY_THREADS");
        if (tweak)
            tweak(config);
        server = std::make_unique<OskelServer>(config);
        QString error;
        started = server->start(&error);
        if (!started)
            qWarning() << "server did not start:" << error;
    }

    void advanceClock(qint64 ms) { *clockOffset += ms; }
    QString dataDir() const { return dir.path() + QStringLiteral("/data"); }
    // The server's database, for a ServerDatabase of the test's own.
    const QString &databaseAddress() const { return database.address(); }
    QUrl url(const QString &pathAndQuery) const { return QUrl(server->baseUrl() + pathAndQuery); }

    HttpResult send(QNetworkReply *reply)
    {
        QSignalSpy done(reply, &QNetworkReply::finished);
        // A reply that has already finished won't emit the signal again, and waiting for it would
        // use up the whole minute.
        if (!reply->isFinished())
            done.wait(60'000);
        HttpResult r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        r.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return r;
    }

    QNetworkRequest request(const QString &path, const QString &token = {}) const
    {
        QNetworkRequest req(url(path));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // An empty token means no Authorization header at all, which is how tests make anonymous
        // requests.
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        return req;
    }

    HttpResult get(const QString &path, const QString &token = {})
    {
        return send(nam.get(request(path, token)));
    }
    HttpResult post(const QString &path, const QByteArray &body, const QString &token = {})
    {
        return send(nam.post(request(path, token), body));
    }
    HttpResult put(const QString &path, const QByteArray &body, const QString &token = {})
    {
        return send(nam.put(request(path, token), body));
    }
    HttpResult post(const QString &path, const Json &body, const QString &token = {})
    {
        return post(path, QByteArray::fromStdString(body.dump()), token);
    }

    // The client's form: one part "file", application/octet-stream.
    HttpResult upload(const QByteArray &content, const QString &fileName, const QString &token)
    {
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
        part.setBody(content);
        multi->append(part);
        // Built without request(), which would set a JSON content type. Left unset, Qt fills in
        // the multipart type with its boundary.
        QNetworkRequest req(url(QStringLiteral("/api/upload")));
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply *reply = nam.post(req, multi);
        // The multipart must outlive the transfer, so the reply becomes its parent and deletes it
        // along with itself.
        multi->setParent(reply);
        return send(reply);
    }

    Account registerUser(const QString &name, const QString &password = QStringLiteral("secret1"))
    {
        const HttpResult r = post(QStringLiteral("/api/register"),
                                  Json{{"username", name.toStdString()},
                                       {"password", password.toStdString()},
                                       {"public_key", "AAAA"}});
        if (r.status != 200)
            qWarning() << "register failed" << r.status << r.body;
        return Account{jsonText(r.json(), "user_id"), name, jsonText(r.json(), "token")};
    }

    QTemporaryDir dir;
    TestDatabase database{dataDir() + QStringLiteral("/oskel-server.db")};
    std::shared_ptr<qint64> clockOffset = std::make_shared<qint64>(0);
    std::unique_ptr<OskelServer> server;
    QNetworkAccessManager nam;
    bool started = false;
};

// A relay connection that records every frame it receives.
class RelayClient : public QObject
{
public:
    explicit RelayClient(QObject *parent = nullptr) : QObject(parent)
    {
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            // One message may carry several frames, one to a line. A line that doesn't parse is
            // still recorded, with no type to match.
            for (const QByteArray &line : text.toUtf8().split('\n')) {
                if (!line.trimmed().isEmpty())
                    frames.append(parseJson(line));
            }
        });
    }

    bool open(ServerFixture &f, const QString &token)
    {
        QUrl u = f.url(QStringLiteral("/ws"));
        u.setScheme(QStringLiteral("ws"));
        // A null token leaves the query out, while an empty one sends "token=" with no value.
        if (!token.isNull())
            u.setQuery(QStringLiteral("token=") + token);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        socket.open(u);
        // Either signal ends the wait, so a refusal needn't take the full timeout, but only
        // connected counts as success.
        return waitUntil([&] { return !connected.isEmpty() || !disconnected.isEmpty(); })
            && !connected.isEmpty();
    }
    // Opens and waits for the greeting up to "offline-count".
    bool join(ServerFixture &f, const QString &token)
    {
        return open(f, token) && waitFor("offline-count");
    }

    void sendJson(const Json &frame) { socket.sendTextMessage(QString::fromStdString(frame.dump())); }
    void sendText(const QString &text) { socket.sendTextMessage(text); }

    qsizetype indexOf(const char *type, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < frames.size(); ++i) {
            if (jsonText(frames[i], "type") == QLatin1String(type))
                return i;
        }
        return -1;
    }
    // Pass frames.size() taken before an action as from, so that older frames of the same type
    // don't satisfy the wait.
    bool waitFor(const char *type, qsizetype from = 0)
    {
        return waitUntil([&] { return indexOf(type, from) >= 0; });
    }
    QList<Json> ofType(const char *type) const
    {
        QList<Json> out;
        for (const Json &f : frames) {
            if (jsonText(f, "type") == QLatin1String(type))
                out.append(f);
        }
        return out;
    }
    // Round trip: once the answer to this ping is in, every frame sent before it was handled.
    bool sync()
    {
        // Counting the pongs keeps earlier answers from ending the wait: with two already
        // recorded, it lasts until the third.
        const qsizetype before = ofType("pong").size();
        sendJson(Json{{"type", "ping"}});
        return waitUntil([&] { return ofType("pong").size() > before; });
    }

    QWebSocket socket;
    QList<Json> frames;
};

// What a user who has nothing to do with an abusive client must still be able to do while it
// runs: get /health answered within a second, register, connect to the relay and exchange a
// message with another user. Empty when all of that worked, else what failed. Abusive clients in
// tests connect from other loopback addresses (127.0.0.2 and up), so that limits per client
// address do not count this one against them.
inline QString innocentClientFails(ServerFixture &f)
{
    static int round = 0;
    ++round;
    QElapsedTimer clock;
    clock.start();
    const HttpResult health = f.get(QStringLiteral("/health"));
    if (health.status != 200)
        return QStringLiteral("/health answered %1").arg(health.status);
    if (clock.elapsed() > 1000)
        return QStringLiteral("/health took %1 ms").arg(clock.elapsed());
    const Account a = f.registerUser(QStringLiteral("innocent%1a").arg(round));
    const Account b = f.registerUser(QStringLiteral("innocent%1b").arg(round));
    if (a.token.isEmpty() || b.token.isEmpty())
        return QStringLiteral("registration failed");
    RelayClient alice, bob;
    if (!alice.join(f, a.token) || !bob.join(f, b.token))
        return QStringLiteral("relay connection failed");
    const std::string id = QStringLiteral("innocent-%1").arg(round).toStdString();
    alice.sendJson(Json{{"type", "chat-relay"},
                        {"to", b.id.toStdString()},
                        {"payload", Json{{"id", id}, {"content", "hello"}}.dump()}});
    if (!bob.waitFor("chat-relay"))
        return QStringLiteral("message not relayed");
    return {};
}
