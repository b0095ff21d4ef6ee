// The RESP2 client of server/cluster against a real redis-server: replies read however the
// bytes are cut, commands pipelined in order, binary and large values, pub/sub, and a Redis that
// is down at start or restarted under a running client.
#include "redis_connection.h"
#include "redis_subscriber.h"
#include "support/redis_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

RedisConnection::Timing fastTiming()
{
    return {1000, 20, 200};
}

// Runs one command and waits for its reply.
RedisReply run(RedisConnection &redis, const QList<QByteArray> &args)
{
    // The optional stays empty until the callback has run, so a nil or failed reply still counts
    // as an answer and ends the wait.
    std::optional<RedisReply> reply;
    redis.command(args, nullptr, [&](const RedisReply &r) { reply = r; });
    // The wait runs the event loop, which lets the reply arrive on this same thread. After ten
    // seconds the caller gets a failed reply instead of hanging, and its own comparison then
    // reports the problem.
    if (!QTest::qWaitFor([&] { return reply.has_value(); }, 10'000))
        return RedisReply::failed("no reply in time");
    return *reply;
}

} // namespace

// The reader and address tests work in memory. Each of the others makes its own RedisFixture as a
// local declared before the connections, so the server object outlives the clients that use it.
class TstClusterRedis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, including the reader and address tests
        // that need no server.
        if (!RedisFixture::available())
            QSKIP("redis-server is not installed (scripts/setup installs it)");
    }

    void readerTakesRepliesCutAnywhere_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("elements");
        using T = RedisReply::Type;
        QTest::newRow("status") << QByteArray("+OK\r\n") << int(T::Status) << QByteArray("OK") << 0;
        QTest::newRow("error") << QByteArray("-ERR no\r\n") << int(T::Error) << QByteArray("ERR no") << 0;
        QTest::newRow("integer") << QByteArray(":-42\r\n") << int(T::Integer) << QByteArray() << 0;
        // The explicit lengths keep the bytes after the NUL, where a plain literal would end. The
        // 12 are 4 for the header, 6 of content and 2 for the closing CRLF. The CRLF inside the
        // content must not end the value, since the length decides.
        QTest::newRow("bulk with CRLF and NUL") << QByteArray("$6\r\na\r\n\0bc\r\n", 12) << int(T::Bulk)
                                                << QByteArray("a\r\n\0bc", 6) << 0;
        // An empty and a null QByteArray compare equal, so only the type column tells this row
        // from the nil one below.
        QTest::newRow("empty bulk") << QByteArray("$0\r\n\r\n") << int(T::Bulk) << QByteArray("") << 0;
        QTest::newRow("nil bulk") << QByteArray("$-1\r\n") << int(T::Nil) << QByteArray() << 0;
        // The three top-level elements are a bulk, an array of one integer and a nil; the inner
        // array counts as one element.
        QTest::newRow("nested array") << QByteArray("*3\r\n$1\r\nx\r\n*1\r\n:1\r\n$-1\r\n") << int(T::Array)
                                      << QByteArray() << 3;
    }

    void readerTakesRepliesCutAnywhere()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        QFETCH(int, elements);
        // Every cut into two pieces, and the reply followed by a second one in the same read.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            Resp::Reader reader;
            reader.feed(bytes.left(cut));
            // With the cut at the end the whole reply has been fed, and calling next() here would
            // take the reply that is expected below. For the 5 bytes of "+OK\r\n", cuts 0 to 4 are
            // checked as incomplete and cut 5 is not.
            if (cut < bytes.size())
                QVERIFY2(!reader.next(), qPrintable(QStringLiteral("complete after %1 bytes").arg(cut)));
            // The extra integer shows that the first reply takes exactly its own bytes: one too
            // many or too few would spoil the 7 read afterwards.
            reader.feed(bytes.mid(cut) + ":7\r\n");
            const std::optional<RedisReply> reply = reader.next();
            QVERIFY(reply);
            QCOMPARE(int(reply->type), type);
            QCOMPARE(reply->text, text);
            QCOMPARE(reply->elements.size(), elements);
            const std::optional<RedisReply> second = reader.next();
            QVERIFY(second);
            QCOMPARE(second->integer, 7);
            QVERIFY(!reader.bad());
        }
    }

    void readerRefusesWhatIsNotResp_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown type") << QByteArray("?x\r\n");
        // Of the negative lengths only -1 has a meaning, the nil bulk of the other table.
        QTest::newRow("negative length") << QByteArray("$-5\r\n");
        // The length covers "ab", so "XY" stands where the CRLF has to be.
        QTest::newRow("bulk without its CRLF") << QByteArray("$2\r\nabXY");
        QTest::newRow("count not a number") << QByteArray("*x\r\n");
        // Forty arrays of one element around an integer are well formed, so this row is refused
        // for its depth alone.
        QTest::newRow("deep nesting") << QByteArray("*1\r\n").repeated(40) + ":1\r\n";
    }

    void readerRefusesWhatIsNotResp()
    {
        QFETCH(QByteArray, bytes);
        Resp::Reader reader;
        reader.feed(bytes);
        // An empty next() could also mean that more bytes are needed; bad() is what tells a broken
        // stream from an unfinished one.
        QVERIFY(!reader.next());
        QVERIFY(reader.bad());
    }

    void addressesParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // empty: refused
        QTest::newRow("tcp") << "redis://127.0.0.1:6380" << "redis://127.0.0.1:6380";
        QTest::newRow("default port") << "redis://127.0.0.1" << "redis://127.0.0.1:6379";
        QTest::newRow("unix url") << "unix:///run/redis.sock" << "unix:///run/redis.sock";
        QTest::newRow("socket path") << "/tmp/r.sock" << "unix:///tmp/r.sock";
        QTest::newRow("password refused") << "redis://u:p@127.0.0.1:1" << "";
        QTest::newRow("other scheme") << "http://127.0.0.1:1" << "";
        QTest::newRow("database path") << "redis://127.0.0.1:1/2" << "";
        QTest::newRow("relative path") << "r.sock" << "";
    }

    void addressesParse()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const std::optional<RedisAddress> address = RedisAddress::parse(text);
        // A refused address becomes a null QString, which compares equal to the empty text in the
        // table.
        QCOMPARE(address ? address->toString() : QString(), parsed);
    }

    void commandsPipelineInOrderWithBinaryAndLargeValues_data()
    {
        QTest::addColumn<int>("transport");
        QTest::newRow("unix socket") << int(RedisFixture::Transport::LocalSocket);
        QTest::newRow("tcp loopback") << int(RedisFixture::Transport::Tcp);
    }

    void commandsPipelineInOrderWithBinaryAndLargeValues()
    {
        QFETCH(int, transport);
        RedisFixture server{RedisFixture::Transport(transport)};
        QVERIFY(server.start());
        RedisConnection redis(server.address(), fastTiming());
        // The spy is made before open(), so no connected signal can be missed.
        QSignalSpy connected(&redis, &RedisConnection::connected);
        redis.open();
        QVERIFY(connected.wait(5000));

        // 2000 commands written before the first reply is read; each callback gets its own.
        QList<qint64> seen;
        for (int i = 0; i < 2000; ++i)
            redis.command({"INCR", "counter"}, nullptr, [&](const RedisReply &r) { seen.append(r.integer); });
        // The event loop has not run since the first command, so no reply can have been handled
        // and all 2000 must still be waiting.
        QVERIFY(redis.waiting() == 2000);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2000, 10'000);
        // INCR takes a missing key as 0, so the first callback must see 1 and the last 2000. This
        // relies on the row's server starting without the counter.
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(seen.at(i), i + 1);

        QByteArray binary;
        for (int i = 0; i < 256; ++i)
            binary.append(char(i));
        // Bytes that look like RESP headers follow the 256 byte values; they must come back as
        // data.
        binary += "\r\n$3\r\n*1\r\n";
        QByteArray large(8 * 1024 * 1024 + 13, '\0');
        // A marker every 4093 bytes, such as 77 at offset 4093 and 154 at 8186, makes chunks that
        // were lost or swapped show up in the comparison, which zeros alone would not.
        for (qsizetype i = 0; i < large.size(); i += 4093)
            large[i] = char(i % 251);
        for (const QByteArray &value : {binary, large, QByteArray()}) {
            QCOMPARE(run(redis, {"SET", QByteArray("key\0\r\n", 6), value}).text, QByteArray("OK"));
            const RedisReply got = run(redis, {"GET", QByteArray("key\0\r\n", 6)});
            // For the empty value this check matters most: a key holding nothing answers with an
            // empty bulk, while a missing key answers nil.
            QCOMPARE(int(got.type), int(RedisReply::Type::Bulk));
            QCOMPARE(got.text.size(), value.size());
            QVERIFY(got.text == value);
        }
        QCOMPARE(int(run(redis, {"GET", "missing"}).type), int(RedisReply::Type::Nil));
        QCOMPARE(int(run(redis, {"NOSUCHCOMMAND"}).type), int(RedisReply::Type::Error));
        // An error reply leaves the connection usable.
        QCOMPARE(run(redis, {"PING"}).text, QByteArray("PONG"));
    }

    void subscriberGetsPublishedMessages()
    {
        RedisFixture server;
        QVERIFY(server.start());
        RedisConnection redis(server.address(), fastTiming());
        RedisSubscriber subscriber(server.address(), fastTiming());
        // Both subscriptions are asked for before open(), and the test waits for ready before
        // publishing, because Redis does not store published messages for later subscribers.
        subscriber.subscribe("plain");
        subscriber.psubscribe("pat:*");
        QSignalSpy ready(&subscriber, &RedisSubscriber::ready);
        QSignalSpy messages(&subscriber, &RedisSubscriber::message);
        redis.open();
        subscriber.open();
        QVERIFY(ready.wait(5000));
        // Commands and subscriptions use separate connections, so the subscriber being ready says
        // nothing about this one.
        QTRY_VERIFY(redis.isConnected());

        const QByteArray payload("\0\1\r\n*2\r\n", 9);
        // PUBLISH answers with the number of receivers: one for the exact channel, one for the
        // pattern, none for "other".
        QCOMPARE(run(redis, {"PUBLISH", "plain", payload}).integer, 1);
        QCOMPARE(run(redis, {"PUBLISH", "pat:x", "two"}).integer, 1);
        QCOMPARE(run(redis, {"PUBLISH", "other", "three"}).integer, 0);
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).at(0).toByteArray(), QByteArray("plain"));
        QVERIFY(messages.at(0).at(1).toByteArray() == payload);
        // The third argument is the matching pattern, empty when the message came through a plain
        // subscription.
        QCOMPARE(messages.at(0).at(2).toByteArray(), QByteArray());
        QCOMPARE(messages.at(1).at(0).toByteArray(), QByteArray("pat:x"));
        QCOMPARE(messages.at(1).at(2).toByteArray(), QByteArray("pat:*"));
    }

    void redisDownAtStartIsReportedAndJoinedLater()
    {
        RedisFixture server;
        RedisConnection redis(server.address(), fastTiming());
        QSignalSpy down(&redis, &RedisConnection::disconnected);
        QSignalSpy connected(&redis, &RedisConnection::connected);
        redis.open();
        QVERIFY(down.wait(5000));
        // A command without a connection fails at once rather than waiting.
        const RedisReply reply = run(redis, {"PING"});
        QCOMPARE(int(reply.type), int(RedisReply::Type::Failed));
        // Attempts go on quietly (one report per outage) until Redis is there.
        QTest::qWait(300);
        QCOMPARE(down.size(), 1);
        QVERIFY(server.start());
        // open() is not called again; the connection's own attempts must find the server.
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 5000);
        QCOMPARE(run(redis, {"PING"}).text, QByteArray("PONG"));
    }

    void restartedRedisFailsWaitingCommandsThenServesAgain()
    {
        RedisFixture server;
        QVERIFY(server.start());
        RedisConnection redis(server.address(), fastTiming());
        RedisSubscriber subscriber(server.address(), fastTiming());
        subscriber.subscribe("ch");
        QSignalSpy ready(&subscriber, &RedisSubscriber::ready);
        QSignalSpy messages(&subscriber, &RedisSubscriber::message);
        QSignalSpy down(&redis, &RedisConnection::disconnected);
        redis.open();
        subscriber.open();
        QVERIFY(ready.wait(5000));
        QTRY_VERIFY(redis.isConnected());

        // A blocking command waits in Redis; killing Redis must fail it, not leave it waiting.
        std::optional<RedisReply> blocked;
        // A timeout of 0 makes BLPOP wait without limit, and nothing pushes to this list, so only
        // the loss of the connection can end the command.
        redis.command({"BLPOP", "nothing", "0"}, nullptr, [&](const RedisReply &r) { blocked = r; });
        // Running the event loop for a moment lets the command be written before the server stops.
        QTest::qWait(50);
        server.stop();
        QTRY_VERIFY(blocked.has_value());
        QCOMPARE(int(blocked->type), int(RedisReply::Type::Failed));
        QVERIFY(down.size() >= 1);

        QVERIFY(server.start());
        // wait() accepts only a signal emitted from now on, so the ready of the first connection
        // cannot satisfy it.
        QVERIFY(ready.wait(5000)); // subscriptions restored by themselves
        QTRY_VERIFY(redis.isConnected());
        QCOMPARE(run(redis, {"PUBLISH", "ch", "after"}).integer, 1);
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(1).toByteArray(), QByteArray("after"));
    }

    void callbackOfAGoneContextIsSkipped()
    {
        RedisFixture server;
        QVERIFY(server.start());
        RedisConnection redis(server.address(), fastTiming());
        QSignalSpy connected(&redis, &RedisConnection::connected);
        redis.open();
        QVERIFY(connected.wait(5000));
        bool called = false;
        auto *context = new QObject;
        redis.command({"PING"}, context, [&](const RedisReply &) { called = true; });
        // The context goes before the event loop runs again, so the reply cannot have been
        // delivered earlier.
        delete context;
        // Replies come in order on one connection, so once this PONG is here the first reply has
        // been dealt with and the check of called is not made too early.
        QCOMPARE(run(redis, {"PING"}).text, QByteArray("PONG")); // replies after the first
        QVERIFY(!called);
    }
};

QTEST_MAIN(TstClusterRedis)
#include "tst_cluster_redis.moc"
