// The relay under slow, oversized and invalid traffic: abusive links are raw sockets from other
// loopback addresses speaking WebSocket by hand, so that they can send any frame and stop reading.
#include "tst_server_support.h"
#include "event_dispatcher_choice.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QUuid>

namespace {
// Each test starts its own ServerFixture, often with limits set low, registers users and sends
// traffic through RawLink, which builds frames itself, or RelayClient from the support header. The
// helpers here build chat frames and read ids back out of the received ones, so tests can compare
// whole lists of ids. A ping answered by a pong is the usual barrier between sending and checking.
// Tests that stress the relay also expect innocentClientFails to return an empty string on the
// same server.
Json chat(const QString &to, const QString &id, const std::string &content = "hi", const char *type = "chat-relay")
{
    Json payload{{"id", id.toStdString()}, {"content", content}};
    Json frame{{"type", type}, {"to", to.toStdString()}, {"payload", payload.dump()}};
    if (QLatin1String(type) == QLatin1String("group-chat"))
        frame["group_id"] = to.toStdString();
    return frame;
}

// The payload may come as a JSON string, as chat() sends it, or as a plain object; a string is
// parsed a second time before the id is read. The frame is const, so the key cannot be added on
// access and must be present.
QString payloadId(const Json &frame)
{
    const Json &p = frame["payload"];
    return jsonText(p.is_string() ? parseJson(QByteArray::fromStdString(p.get<std::string>())) : p, "id");
}

// Arrival order and repeats are kept, so one comparison with the expected list shows loss,
// reordering and duplicates alike.
QStringList idsOf(const QList<Json> &frames, const char *type)
{
    QStringList out;
    for (const Json &f : frames) {
        if (jsonText(f, "type") == QLatin1String(type))
            out << payloadId(f);
    }
    return out;
}

qsizetype countOf(const QList<Json> &frames, const char *type)
{
    return std::count_if(frames.cbegin(), frames.cend(),
                         [&](const Json &f) { return jsonText(f, "type") == QLatin1String(type); });
}

// Without ack the features are still sent, as an empty array: a client that says hello but
// confirms nothing differs from one that never says hello.
Json hello(bool ack)
{
    return Json{{"type", "hello"}, {"payload", {{"features", ack ? Json::array({"ack"}) : Json::array()}}}};
}

// A WebSocket client written by hand on a QTcpSocket bound to 127.0.0.<host>: it sends any frame
// (masked, as a client must) and reads only while `reading` is on.
class RawLink : public QObject
{
public:
    enum Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9 };

    // readBuffer > 0: a reader that stalls, with that little room in its socket and kernel.
    bool open(ServerFixture &f, const QString &token, int host, qint64 readBuffer = 0)
    {
        // Set before connecting, because it decides below whether frames are parsed as soon as the
        // handshake is over.
        reading = readBuffer == 0;
        // The bind has to come before connectToHost to fix the source address, and it fails where
        // 127.0.0.<host> is not a local address.
        if (!socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host))))
            return false;
        // Both buffers must be small: with only the kernel's limited, Qt would go on emptying it
        // into its own memory and the server would never feel the stall.
        if (readBuffer > 0) {
            socket.setReadBufferSize(readBuffer);
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(readBuffer));
        }
        socket.connectToHost(QHostAddress::LocalHost, f.server->port());
        if (!socket.waitForConnected(5000))
            return false;
        // The key can be fixed because the accept value in the answer is not checked; only the 101
        // status decides.
        socket.write("GET /ws?token=" + token.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        qsizetype end = -1;
        const bool answered = waitUntil([&] {
            // At most 4096 bytes are taken in total, so the answer's headers must fit in that. A
            // disconnect also ends the wait, so that a refused link does not run into the timeout.
            m_in += socket.read(4096 - m_in.size());
            end = m_in.indexOf("\r\n\r\n");
            return end >= 0 || socket.state() != QAbstractSocket::ConnectedState;
        });
        if (!answered || !m_in.startsWith("HTTP/1.1 101"))
            return false;
        // Frames may follow the headers in the same read; they stay in m_in for readFrames.
        m_in.remove(0, end + 4);
        // Connected only now, so that readFrames never sees handshake bytes. While reading is off
        // the signal is ignored, the data stays in the socket and the full buffers hold the server
        // back.
        connect(&socket, &QIODevice::readyRead, this, [this] {
            if (reading)
                readFrames();
        });
        // What arrived with or right after the handshake may raise no further readyRead, so it is
        // parsed here.
        if (reading)
            readFrames();
        return true;
    }

    // Lifts Qt's buffer limit (0 means none) and drains what is already waiting, since no new
    // signal need come for bytes that arrived during the stall.
    void startReading()
    {
        reading = true;
        socket.setReadBufferSize(0);
        readFrames();
    }

    void sendFrame(quint8 opcode, const QByteArray &payload, bool fin = true)
    {
        QByteArray head;
        // The top bit marks the last frame of a message; the low four bits are the opcode.
        head.append(char((fin ? 0x80 : 0) | opcode));
        const qsizetype n = payload.size();
        // The length takes the shortest of three forms, high byte first: 100 fits in the second
        // byte, 300 becomes 126 then 0x01 0x2c, and 1,000,000 becomes 127 then eight bytes ending
        // 0x0f 0x42 0x40. The 0x80 in that second byte is the mask bit, not the end-of-message
        // bit.
        if (n < 126) {
            head.append(char(0x80 | n));
        } else if (n < 65536) {
            head.append(char(0x80 | 126));
            head.append(char(n >> 8)).append(char(n & 0xff));
        } else {
            head.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                head.append(char((quint64(n) >> shift) & 0xff));
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        head.append(mask, 4);
        // Each byte is XORed with the mask byte at its index modulo 4, counted from the start of
        // this frame's payload, so every fragment starts again at mask[0].
        QByteArray body = payload;
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(body[i] ^ mask[i % 4]);
        socket.write(head + body);
    }
    void sendText(const QByteArray &text) { sendFrame(Text, text); }
    void sendJson(const Json &frame) { sendText(QByteArray::fromStdString(frame.dump())); }

    qsizetype count(const char *type) const { return countOf(frames, type); }
    // With no match the result is a null Json, so a test that then looks up "payload" gets null
    // and fails its comparison.
    Json first(const char *type) const
    {
        const auto it = std::find_if(frames.cbegin(), frames.cend(),
                                     [&](const Json &f) { return jsonText(f, "type") == QLatin1String(type); });
        return it == frames.cend() ? Json() : *it;
    }
    // Counts from the start of the link, not from this call: frames that have already arrived
    // satisfy it at once.
    bool waitFor(const char *type, qsizetype atLeast = 1, int timeoutMs = 10'000)
    {
        return waitUntil([&] { return count(type) >= atLeast; }, timeoutMs);
    }
    // The pong comes after the answers to whatever this link sent earlier, provided the relay
    // handles a link's frames in order. Taking the old count first keeps an earlier pong from
    // passing for this one. It needs `reading` on, or the pong is never parsed.
    bool sync()
    {
        const qsizetype before = count("pong");
        sendJson(Json{{"type", "ping"}});
        return waitFor("pong", before + 1);
    }
    // A connection dropped without a Close frame also ends the wait, but leaves closeCode at -1,
    // so the check of the code that follows fails.
    bool waitClosed() { return waitUntil([&] { return closeCode >= 0 || gone(); }); }
    bool gone() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    bool reading = true;
    QList<Json> frames;
    // Stays -1 until a Close frame arrives; one without a code gives 1005.
    int closeCode = -1;

private:
    // Takes as many whole frames as m_in holds and returns at the first incomplete one, whose
    // bytes wait there for the next call. Nothing is removed before the whole frame is present, so
    // its header is simply read again.
    void readFrames()
    {
        m_in += socket.readAll();
        for (;;) {
            if (m_in.size() < 2)
                return;
            // Unsigned, so that bytes of 0x80 and above are not sign-extended in the shifts below.
            const auto b = [&](qsizetype i) { return quint8(m_in[i]); };
            qsizetype at = 2;
            // Drops the mask bit. Frames from a server are unmasked, so no mask key is looked for
            // after the length.
            quint64 n = b(1) & 0x7f;
            if (n == 126) {
                if (m_in.size() < 4)
                    return;
                n = (quint64(b(2)) << 8) | b(3);
                at = 4;
            } else if (n == 127) {
                if (m_in.size() < 10)
                    return;
                n = 0;
                for (int i = 0; i < 8; ++i)
                    n = (n << 8) | b(2 + i);
                at = 10;
            }
            // Comparing with the remaining size avoids adding `at` to a 64-bit length, which could
            // wrap; the checks above ensure that m_in holds at least `at` bytes.
            if (quint64(m_in.size() - at) < n)
                return;
            const quint8 opcode = b(0) & 0x0f;
            const bool fin = b(0) & 0x80;
            const QByteArray body = m_in.mid(at, qsizetype(n));
            m_in.remove(0, at + qsizetype(n));
            if (opcode == Close) {
                // The code is the first two bytes, high byte first: 0x03 0xf0 gives 1008.
                closeCode = body.size() >= 2 ? (quint8(body[0]) << 8) | quint8(body[1]) : 1005;
                continue;
            }
            // Other opcodes are dropped before m_message is touched, so a control frame between
            // two fragments does not disturb the message. Pings are not answered.
            if (opcode != Text && opcode != Continuation)
                continue;
            m_message += body;
            if (!fin)
                continue;
            // One message can carry several frames, one per line; blank lines, such as the one
            // after a final newline, are skipped.
            for (const QByteArray &line : m_message.split('\n')) {
                if (!line.trimmed().isEmpty())
                    frames.append(parseJson(line));
            }
            m_message.clear();
        }
    }

    // Bytes received but not yet taken as whole frames; m_message below gathers the text of
    // fragments until the last one.
    QByteArray m_in;
    QByteArray m_message;
};
} // namespace

// QTest runs a slot once for each row of the slot of the same name ending in _data. The server is
// local to the test, so no quota, window or counter carries over between rows, and it is declared
// before the links so that they are destroyed first.
class TstServerRelayAbuse : public QObject
{
    Q_OBJECT

public:
    // QTest calls this before the application object exists; after that Qt no longer accepts
    // another event dispatcher for the main thread.
    static void initMain() { installTestEventDispatcher(); }

private slots:
    // A message between the frame limit and the message limit is refused and the link goes on;
    // beyond the message limit the link is closed with 1009.
    void oversizedMessages_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("fragments");
        QTest::addColumn<int>("closeCode"); // -1: stays open
        QTest::newRow("1.1 MB in one frame") << qint64(1'100'000) << 1 << -1;
        QTest::newRow("3.9 MB in one frame") << qint64(3'900'000) << 1 << -1;
        // The content alone exceeds 4 MiB, so the result does not depend on the size of the JSON
        // around it.
        QTest::newRow("over the message limit in one frame") << qint64(4 * 1024 * 1024 + 100) << 1 << 1009;
        // Each of the five pieces is about 1 MB; only their sum goes over the limit.
        QTest::newRow("over the message limit in pieces") << qint64(5'000'000) << 5 << 1009;
    }
    void oversizedMessages()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, fragments);
        QFETCH(int, closeCode);
        ServerFixture f;
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        RelayClient b;
        QVERIFY(b.join(f, bob.token));
        RawLink a;
        QVERIFY(a.open(f, alice.token, 2));

        const QByteArray big = QByteArray::fromStdString(chat(bob.id, QStringLiteral("big"), std::string(size_t(bytes), 'x')).dump());
        // Rounded up so that the pieces cover everything: 10 bytes in 3 fragments give a piece of
        // 4 and sizes 4, 4 and 2. mid() cuts the last one short.
        const qsizetype piece = big.size() / fragments + 1;
        for (int i = 0; i < fragments; ++i)
            a.sendFrame(i == 0 ? RawLink::Text : RawLink::Continuation, big.mid(i * piece, piece), i == fragments - 1);
        if (closeCode < 0) {
            QVERIFY(a.waitFor("error"));
            QVERIFY(a.first("error")["payload"] == (Json{{"reason", "frame-too-large"}, {"id", "big"}}));
            QVERIFY(a.sync());
            a.sendJson(chat(bob.id, QStringLiteral("after")));
            QVERIFY(b.waitFor("chat-relay"));
            // "big" went out earlier on the same link, so a list holding only "after" shows that
            // it was not passed on.
            QCOMPARE(idsOf(b.frames, "chat-relay"), QStringList{"after"});
        } else {
            QVERIFY(a.waitClosed());
            QCOMPARE(a.closeCode, closeCode);
        }
        QCOMPARE(innocentClientFails(f), QString());
    }

    // A refused chat frame that carries an id gets an error naming it; the link goes on.
    void refusalsNameTheMessage_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("type");
        QTest::newRow("unknown recipient") << QStringLiteral("unknown-recipient") << QStringLiteral("chat-relay");
        // Has the same reason as an unknown recipient: an empty addressee is not told apart.
        QTest::newRow("no addressee") << QStringLiteral("unknown-recipient") << QStringLiteral("chat-relay");
        QTest::newRow("not a member") << QStringLiteral("not-a-member") << QStringLiteral("group-chat");
        QTest::newRow("no such group") << QStringLiteral("not-a-member") << QStringLiteral("group-chat");
        QTest::newRow("share full") << QStringLiteral("quota-full") << QStringLiteral("chat-relay");
        QTest::newRow("group share full") << QStringLiteral("quota-full") << QStringLiteral("group-chat");
        QTest::newRow("oversized group frame") << QStringLiteral("frame-too-large") << QStringLiteral("group-chat");
    }
    void refusalsNameTheMessage()
    {
        QFETCH(QString, reason);
        QFETCH(QString, type);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        // With room for one kept frame, a single message to an absent user fills the share.
        ServerFixture f([](ServerConfig &c) { c.maxStoredFramesPerUser = 1; });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        const Account carol = f.registerUser(QStringLiteral("carol"));
        // Whoever creates the group belongs to it, so for this row carol does it and alice stays
        // outside.
        const QString members = row == QStringLiteral("not a member") ? carol.token : alice.token;
        const HttpResult g = f.post(QStringLiteral("/api/groups"), Json{{"name", "g"}, {"members", {bob.id.toStdString()}}}, members);
        QCOMPARE(g.status, 200);
        const QString gid = jsonText(g.json(), "id");

        RawLink a;
        QVERIFY(a.open(f, alice.token, 2));
        a.sendJson(hello(true));
        QVERIFY(a.waitFor("hello"));
        QString to = type == QStringLiteral("group-chat") ? gid : bob.id;
        std::string content = "hi";
        if (row == QStringLiteral("unknown recipient"))
            to = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (row == QStringLiteral("no addressee"))
            to.clear();
        if (row == QStringLiteral("no such group"))
            to = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (reason == QStringLiteral("quota-full"))
            a.sendJson(chat(to, QStringLiteral("fills"), "hi", qPrintable(type))); // bob is away: kept
        // The content alone is 1 MiB, so the JSON around it takes the frame beyond that size.
        if (reason == QStringLiteral("frame-too-large"))
            content.assign(1024 * 1024, 'x');
        a.sendJson(chat(to, QStringLiteral("r1"), content, qPrintable(type)));
        QVERIFY(a.sync());
        // Exactly one error also shows that the frame sent to fill the share was itself accepted.
        QCOMPARE(a.count("error"), 1);
        QVERIFY(a.first("error")["payload"] == (Json{{"reason", reason.toStdString()}, {"id", "r1"}}));
        QVERIFY(!idsOf(a.frames, "ack").contains(QStringLiteral("r1")));
        QCOMPARE(innocentClientFails(f), QString());
    }

    // The answer to "hello" tells the client the largest frame the relay takes.
    void helloNamesTheFrameLimit()
    {
        // An unusual value, so that an answer built from a fixed default would fail.
        ServerFixture f([](ServerConfig &c) { c.maxFrameBytes = 12345; });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        RelayClient a;
        QVERIFY(a.join(f, alice.token));
        a.sendJson(hello(true));
        QVERIFY(a.waitFor("hello"));
        QVERIFY(a.ofType("hello").first()["payload"] == (Json{{"features", {"ack"}}, {"max_frame_bytes", 12345}}));
    }

    // A link that does not read what it is sent is closed once too much waits for it; what it
    // missed is kept for its next connection, whether it was written at once or held in memory
    // for a confirmation.
    void slowReaderIsClosed_data()
    {
        QTest::addColumn<bool>("confirms");
        QTest::newRow("never says hello") << false;
        QTest::newRow("confirms") << true;
    }
    void slowReaderIsClosed()
    {
        QFETCH(bool, confirms);
        ServerFixture f([](ServerConfig &c) {
            c.maxLinkWriteBytes = 1024 * 1024;
            c.maxKeptBytesPerSenderRecipient = c.maxKeptBytesPerRecipient; // one sender fills it here
        });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        RawLink b;
        QVERIFY(b.open(f, bob.token, 2, 4096));
        if (confirms)
            b.sendJson(hello(true));
        RelayClient a;
        QVERIFY(a.join(f, alice.token));
        a.sendJson(hello(true));
        QVERIFY(a.waitFor("hello"));
        // 600 times 16 KiB is 9,830,400 bytes, against a link limit of 1,048,576.
        constexpr int sent = 600; // 16 KB each: more than the limit and what the kernels hold
        for (int i = 0; i < sent; ++i)
            a.sendJson(chat(bob.id, QStringLiteral("s%1").arg(i), std::string(16 * 1024, 'x')));
        // Down to one session: bob's link is gone and alice's remains.
        QVERIFY(waitUntil([&] { return f.server->relaySessionCount() == 1; }, 20'000));
        QCOMPARE(innocentClientFails(f), QString());
        // An ack for each frame means that those sent after bob's link closed were accepted too.
        QVERIFY(waitUntil([&] { return a.ofType("ack").size() == sent; }));

        RelayClient again;
        QVERIFY(again.join(f, bob.token));
        // All 600 count as missed, including those already written towards the stalled socket.
        // Nothing waits for offline-count here, so it must have arrived by the time join returns.
        QVERIFY(again.ofType("offline-count").first()["payload"] == (Json{{"count", sent}}));
    }

    // A returning user's kept frames are sent as the link takes them: a reader that stalls is
    // neither cut off nor makes the server slow, frames that arrive meanwhile come after the
    // kept ones, once each, and what is kept afterwards follows the client's kind.
    void replayIsPaced_data()
    {
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("mode"); // the returning client's first frame
        QTest::newRow("20,000 frames, no hello") << 20'000 << QStringLiteral("none");
        QTest::newRow("20,000 frames, hello without ack") << 20'000 << QStringLiteral("legacy");
        QTest::newRow("20,000 frames, hello with ack") << 20'000 << QStringLiteral("ack");
    }
    void replayIsPaced()
    {
        QFETCH(int, kept);
        QFETCH(QString, mode);
        ServerFixture f([](ServerConfig &c) {
            c.maxStoredFramesPerUser = 30'000;
            c.maxKeptFramesPerSenderRecipient = 30'000; // one sender's backlog here
            // The backlog holds at least 20,000 times 200 bytes, about 4 MB, so writing it out in
            // one go would far exceed this limit; the watermark lies well below it.
            c.maxLinkWriteBytes = 512 * 1024;
            c.replayWatermarkBytes = 64 * 1024;
        });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        RelayClient a;
        QVERIFY(a.join(f, alice.token));
        a.sendJson(hello(true));
        QStringList expected;
        const std::string content(200, 'k');
        // Both loops share i, so 20,000 frames go out as 20 messages of 1000 lines each.
        for (int i = 0; i < kept;) {
            QString message;
            for (int n = 0; n < 1000 && i < kept; ++n, ++i) {
                expected << QStringLiteral("k%1").arg(i);
                message += QString::fromStdString(chat(bob.id, expected.last(), content).dump()) + u'\n';
            }
            a.sendText(message);
        }
        // The whole backlog must be accepted before bob connects, or part of it would reach him as
        // live traffic.
        QVERIFY(waitUntil([&] { return a.ofType("ack").size() == kept; }, 60'000));

        RawLink b;
        QVERIFY(b.open(f, bob.token, 3, 4096));
        if (mode != QStringLiteral("none"))
            b.sendJson(hello(mode == QStringLiteral("ack")));
        QCOMPARE(innocentClientFails(f), QString());
        // Sent while the stalled replay still has most of the backlog to go, so these must queue
        // behind it.
        for (const char *id : {"live1", "live2", "live3"}) {
            expected << QString::fromLatin1(id);
            a.sendJson(chat(bob.id, expected.last()));
        }
        QVERIFY(a.sync());
        b.startReading();
        QCOMPARE(innocentClientFails(f), QString());
        // Waits for at least the expected number, then syncs, so that a frame sent twice has time
        // to show up in the exact comparison.
        QVERIFY(waitUntil([&] { return b.count("chat-relay") >= expected.size(); }, 60'000));
        QVERIFY(b.sync());
        QCOMPARE(idsOf(b.frames, "chat-relay"), expected);
        QVERIFY(!b.gone());

        // Only this kind of client has to confirm before its kept frames are let go. The 20,003
        // ids go out in 21 batches, the last holding 3; the sync makes sure they are handled
        // before the next connection asks for the count.
        if (mode == QStringLiteral("ack")) {
            for (qsizetype i = 0; i < expected.size(); i += 1000) {
                Json ids = Json::array();
                for (const QString &id : expected.mid(i, 1000))
                    ids.push_back(id.toStdString());
                b.sendJson(Json{{"type", "received"}, {"payload", {{"ids", ids}}}});
            }
            QVERIFY(b.sync());
        }
        RelayClient again;
        QVERIFY(again.join(f, bob.token));
        QVERIFY(again.ofType("offline-count").first()["payload"] == (Json{{"count", 0}}));
    }

    // Invalid lines get a bounded number of error replies; a link that keeps sending invalid
    // frames is closed with 1008, one that sends a few now and then is not.
    void invalidTraffic_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("maxInvalid");
        QTest::addColumn<bool>("pauseHalfway"); // the window passes between the two halves
        QTest::addColumn<bool>("closed");
        const QByteArray lines = QByteArray("not json\n").repeated(100'000);
        // The high limit keeps the link open, which leaves the cap on error replies as the thing
        // tested.
        QTest::newRow("100,000 invalid lines") << lines << 1 << 1'000'000 << false << false;
        // A maxInvalid of 0 leaves the server's default in place.
        QTest::newRow("100,000 invalid lines, default limit") << lines << 1 << 0 << false << true;
        QTest::newRow("invalid messages") << QByteArray("[1,2]") << 60 << 50 << false << true;
        // An empty message stands for a binary frame in the test below.
        QTest::newRow("binary messages") << QByteArray() << 60 << 50 << false << true;
        QTest::newRow("objects without a type") << QByteArray("{\"to\":\"x\"}") << 60 << 50 << false << true;
        // Two halves of 40 each stay under the limit of 50, though the 80 together would exceed
        // it.
        QTest::newRow("now and then") << QByteArray("[1,2]") << 80 << 50 << true << false;
    }
    void invalidTraffic()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, messages);
        QFETCH(int, maxInvalid);
        QFETCH(bool, pauseHalfway);
        QFETCH(bool, closed);
        ServerFixture f([&](ServerConfig &c) {
            if (maxInvalid > 0)
                c.maxInvalidFrames = maxInvalid;
        });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        RawLink a;
        QVERIFY(a.open(f, alice.token, 2));
        for (int i = 0; i < messages; ++i) {
            if (pauseHalfway && i == messages / 2) {
                // The first half must be counted before the clock moves, or its frames could fall
                // into the new window.
                QVERIFY(a.sync());
                f.advanceClock(ServerConfig().invalidFrameWindowMs + 1);
            }
            if (message.isEmpty())
                a.sendFrame(RawLink::Binary, "\x01\x02");
            else
                a.sendText(message);
        }
        if (closed) {
            QVERIFY(a.waitClosed());
            QCOMPARE(a.closeCode, 1008);
        } else {
            QVERIFY(a.sync());
        }
        // One reply per message when each holds one bad frame; for a message of many lines, the
        // cap plus one summary.
        QVERIFY(a.count("error") <= qMax(messages, ServerConfig().maxErrorRepliesPerMessage + 1));
        if (messages == 1 && !closed) {
            QCOMPARE(a.count("error"), ServerConfig().maxErrorRepliesPerMessage + 1);
            // The last frame is the pong from sync, so the summary is the one before it. It counts
            // the lines that got no reply of their own.
            QVERIFY(a.frames[a.frames.size() - 2]["payload"]
                    == (Json{{"reason", "not-a-json-object"}, {"count", 100'000 - ServerConfig().maxErrorRepliesPerMessage}}));
        }
        QCOMPARE(innocentClientFails(f), QString());
    }

    // Refused frames are logged a few times per interval and per link, then counted in one line.
    void refusalLogIsBounded()
    {
        ServerFixture f;
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        RawLink a;
        QVERIFY(a.open(f, alice.token, 2));
        QStringList lines;
        setServerLogSink([&](const QString &line) { lines << line; });
        // Valid JSON with a type the relay does not know, so it is refused for its type and not
        // for its syntax.
        const QByteArray unknown = "{\"type\":\"no-such-type\"}\n";
        a.sendText(unknown.repeated(300));
        QVERIFY(a.sync());
        QCOMPARE(lines.filter(QStringLiteral("[Relay]")).size(), ServerConfig().refusalLogLines);
        f.advanceClock(ServerConfig().refusalLogIntervalMs);
        a.sendText(unknown);
        QVERIFY(a.sync());
        // The sink refers to the local list, so it is removed before the list goes; lines logged
        // by the later check are not collected either.
        setServerLogSink({});
        const QStringList relay = lines.filter(QStringLiteral("[Relay]"));
        // The two extra lines are the summary of what was held back and the entry for the new
        // refused frame, in that order, which is why the summary is second from the end.
        QCOMPARE(relay.size(), ServerConfig().refusalLogLines + 2);
        QCOMPARE(relay[relay.size() - 2],
                 QStringLiteral("[Relay] %1 more refused frames from this link").arg(300 - ServerConfig().refusalLogLines));
        QCOMPARE(innocentClientFails(f), QString());
    }
};

QTEST_MAIN(TstServerRelayAbuse)
#include "tst_server_relay_abuse.moc"
