// Bounds on the frames oskel-server keeps: per recipient, per sender's share of a recipient and
// per sender, in bytes and in frames, group copies included. The flooding sender is a raw
// WebSocket client from 127.0.0.2; the others are ordinary clients.
#include "tst_server_support.h"

#include "server_database.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <numeric>

namespace {
constexpr qint64 day = 24LL * 3600 * 1000;
constexpr qint64 unbounded = 1LL << 40;

// A chat frame whose payload text carries `padding` more bytes.
Json chat(const QString &to, const QString &id, int padding = 0, const QString &groupId = {})
{
    Json payload{{"id", id.toStdString()}, {"content", std::string(size_t(padding), 'x')}};
    Json frame{{"type", groupId.isEmpty() ? "chat-relay" : "group-chat"}, {"to", to.toStdString()}};
    if (!groupId.isEmpty())
        frame["group_id"] = groupId.toStdString();
    frame["payload"] = payload.dump();
    return frame;
}

const Json helloAck{{"type", "hello"}, {"payload", {{"features", {"ack"}}}}};

// A relay link over a socket bound to another loopback address, speaking WebSocket by hand.
class RawLink : public QObject
{
public:
    bool open(ServerFixture &f, const QString &token, const char *from = "127.0.0.2")
    {
        if (!socket.bind(QHostAddress(QString::fromLatin1(from))))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, f.server->port());
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("GET /ws?token=" + token.toLatin1()
                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        connect(&socket, &QTcpSocket::readyRead, this, [this] { read(); });
        return waitUntil([&] { return upgraded || socket.state() != QAbstractSocket::ConnectedState; }) && upgraded;
    }

    // Masked, as from a client.
    void sendJson(const Json &frame)
    {
        const QByteArray text = QByteArray::fromStdString(frame.dump());
        QByteArray out(1, char(0x81));
        if (text.size() < 126) {
            out += char(0x80 | text.size());
        } else if (text.size() < 65536) {
            out += char(0x80 | 126);
            out += char(text.size() >> 8);
            out += char(text.size() & 0xff);
        } else {
            out += char(0x80 | 127);
            char length[8];
            qToBigEndian(quint64(text.size()), length);
            out += QByteArray(length, 8);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        out += QByteArray(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            out += char(text[i] ^ mask[i % 4]);
        socket.write(out);
    }
    int count(const char *type) const
    {
        return int(std::count_if(frames.cbegin(), frames.cend(),
                                 [&](const Json &f) { return jsonText(f, "type") == QLatin1String(type); }));
    }
    bool waitFor(const char *type, int n = 1)
    {
        return waitUntil([&] { return count(type) >= n; });
    }
    bool sync()
    {
        const int before = count("pong");
        sendJson(Json{{"type", "ping"}});
        return waitFor("pong", before + 1);
    }
    // An "ack" client: what the server keeps for it is acknowledged, what it refuses is not.
    bool openWithAck(ServerFixture &f, const QString &token)
    {
        if (!open(f, token))
            return false;
        sendJson(helloAck);
        return waitFor("hello");
    }

    QTcpSocket socket;
    QList<Json> frames;
    bool upgraded = false;

private:
    void read()
    {
        buffer += socket.readAll();
        if (!upgraded) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            upgraded = buffer.startsWith("HTTP/1.1 101");
            buffer.remove(0, end + 4);
        }
        // Unmasked text frames from the server.
        while (buffer.size() >= 2) {
            qsizetype header = 2;
            quint64 length = quint8(buffer[1]) & 0x7f;
            if (length == 126) {
                if (buffer.size() < 4)
                    return;
                length = qFromBigEndian<quint16>(buffer.constData() + 2);
                header = 4;
            } else if (length == 127) {
                if (buffer.size() < 10)
                    return;
                length = qFromBigEndian<quint64>(buffer.constData() + 2);
                header = 10;
            }
            if (quint64(buffer.size() - header) < length)
                return;
            for (const QByteArray &line : buffer.mid(header, qsizetype(length)).split('\n')) {
                if (!line.trimmed().isEmpty())
                    frames.append(parseJson(line));
            }
            buffer.remove(0, header + qsizetype(length));
        }
    }

    QByteArray buffer;
};

// What a user finds kept for it when it connects: "offline-count", and the ids of the frames.
struct Found
{
    int count = -1;
    QStringList ids;
};
Found connectAndRead(ServerFixture &f, const Account &user)
{
    RelayClient c;
    if (!c.join(f, user.token))
        return {};
    Found found{c.ofType("offline-count").first()["payload"]["count"].get<int>(), {}};
    waitUntil([&] { return c.ofType("chat-relay").size() + c.ofType("group-chat").size() >= found.count; });
    for (const Json &frame : c.frames) {
        if (frame.contains("payload") && frame["payload"].is_string())
            found.ids << jsonText(parseJson(QByteArray::fromStdString(frame["payload"].get<std::string>())), "id");
    }
    return found;
}

int sum(const QList<int> &values)
{
    return std::accumulate(values.cbegin(), values.cend(), 0);
}
} // namespace

class TstServerQuota : public QObject
{
    Q_OBJECT

private:
    // A server with these bounds (those left out unbounded) and four users.
    void start(int recipientFrames, qint64 recipientBytes, int pairFrames, qint64 pairBytes, int senderFrames,
               qint64 senderBytes, const std::function<void(ServerConfig &)> &tweak = {})
    {
        f = std::make_unique<ServerFixture>([=](ServerConfig &c) {
            if (tweak)
                tweak(c);
            c.maxStoredFramesPerUser = recipientFrames;
            c.maxKeptBytesPerRecipient = recipientBytes;
            c.maxKeptFramesPerSenderRecipient = pairFrames;
            c.maxKeptBytesPerSenderRecipient = pairBytes;
            c.maxKeptFramesPerSender = senderFrames;
            c.maxKeptBytesPerSender = senderBytes;
        });
        QVERIFY(f->started);
        flooder = f->registerUser(QStringLiteral("flooder"));
        victim = f->registerUser(QStringLiteral("victim"));
        friendly = f->registerUser(QStringLiteral("friend"));
        other = f->registerUser(QStringLiteral("other"));
    }
    QString createGroup(const Account &owner, const QList<Account> &members)
    {
        Json ids = Json::array();
        for (const Account &m : members)
            ids.push_back(m.id.toStdString());
        return jsonText(f->post(QStringLiteral("/api/groups"), Json{{"name", "g"}, {"members", ids}}, owner.token).json(),
                        "id");
    }
    // The kept frames committed to the server's database, read through a connection of its own.
    int keptRows()
    {
        int n = -1;
        ServerDatabase db;
        QString error;
        if (db.open(f->databaseAddress(), &error)) {
            db.run(QStringLiteral("SELECT COUNT(*) FROM pending_frames"), {}, [&](const ServerDatabase::Row &row) {
                n = int(row.integer(0));
                return false;
            });
        }
        return n;
    }
    // The friend's message to `to`, from an ordinary client on 127.0.0.1: true when it was kept.
    bool friendMessageKept(const Account &to, const QString &id)
    {
        RelayClient c;
        if (!c.open(*f, friendly.token))
            return false;
        c.sendJson(helloAck);
        c.sendJson(chat(to.id, id));
        return c.waitFor("ack");
    }

    // The flooder's next message to the victim is still refused (its share is full), while a
    // friend's message to the victim is kept; then the victim reads everything kept for it.
    void expectFloodRefusedFriendKept(const Account &flooder, const Account &victim, const QString &friendId,
                                      const QStringList &kept)
    {
        RawLink flood;
        QVERIFY(flood.openWithAck(*f, flooder.token));
        flood.sendJson(chat(victim.id, QStringLiteral("a4")));
        QVERIFY(flood.sync());
        QCOMPARE(flood.count("ack"), 0);
        QCOMPARE(innocentClientFails(*f), QString());
        QVERIFY(friendMessageKept(victim, friendId));
        QCOMPARE(connectAndRead(*f, victim).ids, kept);
    }

private slots:
    void cleanup() { f.reset(); }

    // A sender that fills its share of a user's queue, directly or through a group, is refused
    // beyond it; a friend's message to that user is still kept and delivered.
    void floodLeavesRoomForFriends_data()
    {
        QTest::addColumn<int>("recipientFrames");
        QTest::addColumn<qint64>("recipientBytes");
        QTest::addColumn<int>("pairFrames");
        QTest::addColumn<qint64>("pairBytes");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("viaGroup");
        QTest::newRow("share in frames") << 6 << unbounded << 3 << unbounded << 0 << false;
        QTest::newRow("share in bytes") << 10'000 << 100'000LL << 10'000 << 35'000LL << 10'000 << false;
        QTest::newRow("group copies, share in frames") << 6 << unbounded << 3 << unbounded << 0 << true;
        QTest::newRow("group copies, share in bytes") << 10'000 << 100'000LL << 10'000 << 35'000LL << 10'000 << true;
    }
    void floodLeavesRoomForFriends()
    {
        QFETCH(int, recipientFrames);
        QFETCH(qint64, recipientBytes);
        QFETCH(int, pairFrames);
        QFETCH(qint64, pairBytes);
        QFETCH(int, padding);
        QFETCH(bool, viaGroup);
        start(recipientFrames, recipientBytes, pairFrames, pairBytes, 1'000'000, unbounded);
        const QString group = viaGroup ? createGroup(flooder, {victim}) : QString();
        RawLink flood;
        QVERIFY(flood.openWithAck(*f, flooder.token));
        QStringList sent;
        for (int i = 0; i < 10; ++i) {
            sent << QStringLiteral("flood%1").arg(i);
            flood.sendJson(chat(viaGroup ? group : victim.id, sent.last(), padding, group));
        }
        QVERIFY(flood.sync());
        QCOMPARE(flood.count("ack"), 3); // a copy for each member, the victim alone
        QCOMPARE(innocentClientFails(*f), QString());
        QVERIFY(friendMessageKept(victim, QStringLiteral("friend1")));
        const Found found = connectAndRead(*f, victim);
        QCOMPARE(found.count, 4);
        QCOMPARE(found.ids, (sent.mid(0, 3) << QStringLiteral("friend1")));
    }

    // Every copy of a group message counts against its sender, as do direct messages to many
    // users: past the sender's bound nothing more of it is kept, for members or anyone else,
    // while others' messages to the same users still are.
    void senderBoundCountsEveryCopy_data()
    {
        QTest::addColumn<int>("senderFrames");
        QTest::addColumn<qint64>("senderBytes");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("viaGroup");
        QTest::addColumn<int>("acks"); // a group message is acknowledged when kept for every member
        QTest::newRow("group, in frames") << 6 << unbounded << 0 << true << 1;
        QTest::newRow("group, in bytes") << 1000 << 65'000LL << 10'000 << true << 1;
        QTest::newRow("direct to many, in frames") << 6 << unbounded << 0 << false << 6;
        QTest::newRow("direct to many, in bytes") << 1000 << 65'000LL << 10'000 << false << 6;
    }
    void senderBoundCountsEveryCopy()
    {
        QFETCH(int, senderFrames);
        QFETCH(qint64, senderBytes);
        QFETCH(int, padding);
        QFETCH(bool, viaGroup);
        QFETCH(int, acks);
        start(10'000, unbounded, 10'000, unbounded, senderFrames, senderBytes);
        QList<Account> members{victim, other};
        for (const char *name : {"member3", "member4"})
            members << f->registerUser(QString::fromLatin1(name));
        const QString group = viaGroup ? createGroup(flooder, members) : QString();
        RawLink flood;
        QVERIFY(flood.openWithAck(*f, flooder.token));
        for (int round = 0; round < 3; ++round) {
            const QString id = QStringLiteral("flood%1").arg(round);
            if (viaGroup)
                flood.sendJson(chat(group, id, padding, group));
            for (const Account &m : members) {
                if (!viaGroup)
                    flood.sendJson(chat(m.id, id, padding));
            }
        }
        QVERIFY(flood.sync());
        QCOMPARE(flood.count("ack"), acks);
        // Nor is anything more kept for someone outside the group.
        flood.sendJson(chat(friendly.id, QStringLiteral("more"), padding));
        QVERIFY(flood.sync());
        QCOMPARE(flood.count("ack"), acks);
        QCOMPARE(innocentClientFails(*f), QString());

        QList<int> kept;
        for (const Account &m : members) {
            QVERIFY(friendMessageKept(m, QStringLiteral("friend-") + m.name));
            const Found found = connectAndRead(*f, m);
            QVERIFY(found.ids.contains(QStringLiteral("friend-") + m.name));
            kept << found.count - 1;
        }
        QCOMPARE(sum(kept), 6);
        QCOMPARE(connectAndRead(*f, friendly).count, 0);
    }

    // The counts follow the frames out of the table (confirmed, delivered, expired) and are read
    // back from it after a restart: a sender whose share is full gets exactly that much room again.
    void countsFollowKeptFrames_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("room"); // of the share of 3, afterwards
        QTest::newRow("two confirmed") << QStringLiteral("confirm") << 2;
        QTest::newRow("delivered to a client that does not confirm") << QStringLiteral("deliver") << 3;
        QTest::newRow("expired") << QStringLiteral("expire") << 3;
        QTest::newRow("server restarted") << QStringLiteral("restart") << 0;
    }
    void countsFollowKeptFrames()
    {
        QFETCH(QString, event);
        QFETCH(int, room);
        start(10'000, unbounded, 3, unbounded, 1'000'000, unbounded, [](ServerConfig &c) { c.offlineRetentionMs = day; });
        auto flood = std::make_unique<RawLink>();
        QVERIFY(flood->openWithAck(*f, flooder.token));
        for (const char *id : {"a1", "a2", "a3", "a4"})
            flood->sendJson(chat(victim.id, QString::fromLatin1(id)));
        QVERIFY(flood->sync());
        QCOMPARE(flood->count("ack"), 3);

        if (event == QStringLiteral("confirm") || event == QStringLiteral("deliver")) {
            RelayClient v;
            QVERIFY(v.open(*f, victim.token));
            if (event == QStringLiteral("confirm")) {
                v.sendJson(helloAck);
                QVERIFY(waitUntil([&] { return v.ofType("chat-relay").size() == 3; }));
                v.sendJson(Json{{"type", "received"}, {"payload", {{"ids", {"a1", "a3"}}}}});
            } else {
                QVERIFY(waitUntil([&] { return v.ofType("chat-relay").size() == 3; }));
            }
            QVERIFY(v.sync());
        } else if (event == QStringLiteral("expire")) {
            f->advanceClock(2 * day);
        } else {
            flood.reset();
            f->server->stop();
            QVERIFY(f->server->start());
            flood = std::make_unique<RawLink>();
            QVERIFY(flood->openWithAck(*f, flooder.token));
        }
        QVERIFY(waitUntil([&] { return !f->server->isRunning() || f->server->relaySessionCount() == 1; }));
        const int acksBefore = flood->count("ack");
        for (const char *id : {"b1", "b2", "b3", "b4"})
            flood->sendJson(chat(victim.id, QString::fromLatin1(id)));
        QVERIFY(flood->sync());
        QCOMPARE(flood->count("ack") - acksBefore, room);
        QCOMPARE(innocentClientFails(*f), QString());
        QCOMPARE(connectAndRead(*f, victim).count, 3);
    }

    // A frame held in memory for a confirmation that does not come is kept against its sender,
    // also once the sender's link is gone.
    void heldFramesCountAgainstTheirSender()
    {
        start(10'000, unbounded, 3, unbounded, 1'000'000, unbounded, [](ServerConfig &c) { c.confirmWaitMs = 100; });
        auto v = std::make_unique<RelayClient>();
        QVERIFY(v->open(*f, victim.token));
        v->sendJson(helloAck);
        QVERIFY(v->waitFor("hello"));
        {
            RawLink flood;
            QVERIFY(flood.openWithAck(*f, flooder.token));
            for (const char *id : {"a1", "a2", "a3"})
                flood.sendJson(chat(victim.id, QString::fromLatin1(id)));
            QVERIFY(waitUntil([&] { return v->ofType("chat-relay").size() == 3; }));
        }
        QVERIFY(waitUntil([&] { return keptRows() == 3; }));
        v.reset();
        QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 0; }));
        expectFloodRefusedFriendKept(flooder, victim, QStringLiteral("friend1"), {"a1", "a2", "a3", "friend1"});
    }

    // A database of the previous version gains each kept frame's sender and size, taken from the
    // frame, ahead of the frame's text; what its senders had kept still counts.
    void upgradesPreviousSchema()
    {
        SKIP_ON_POSTGRES();
        start(10'000, unbounded, 3, unbounded, 1'000'000, unbounded);
        {
            RawLink flood;
            QVERIFY(flood.openWithAck(*f, flooder.token));
            for (const char *id : {"a1", "a2", "a3"})
                flood.sendJson(chat(victim.id, QString::fromLatin1(id), 100));
            QVERIFY(flood.sync());
            QCOMPARE(flood.count("ack"), 3);
        }
        QVERIFY(friendMessageKept(victim, QStringLiteral("friend1")));
        f->server->stop();
        const QString path = f->dataDir() + QStringLiteral("/oskel-server.db");
        {
            ServerDatabase db;
            QString error;
            QVERIFY(db.open(path, &error));
            for (const char *sql : {"ALTER TABLE pending_frames DROP COLUMN sender_id",
                                    "ALTER TABLE pending_frames DROP COLUMN bytes", "PRAGMA user_version=2"})
                QVERIFY2(db.run(QString::fromLatin1(sql)), sql);
        }
        QVERIFY(f->server->start());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), ServerDatabase::schemaVersion);
            QVERIFY(q.exec(QStringLiteral("SELECT sender_id, bytes = length(CAST(frame AS BLOB)) FROM pending_frames "
                                          "ORDER BY seq")));
            QStringList senders;
            while (q.next()) {
                senders << q.value(0).toString();
                QVERIFY(q.value(1).toBool());
            }
            QCOMPARE(senders, (QStringList{flooder.id, flooder.id, flooder.id, friendly.id}));
            // The counts are read at start without the frames' text: the frame is the last column.
            QVERIFY(q.exec(QStringLiteral("SELECT name FROM pragma_table_info('pending_frames') ORDER BY cid")));
            QStringList columns;
            while (q.next())
                columns << q.value(0).toString();
            QCOMPARE(columns.last(), QStringLiteral("frame"));
            QVERIFY(columns.contains(QStringLiteral("sender_id")) && columns.contains(QStringLiteral("bytes")));
            // The reads keep their index.
            QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM pragma_index_list('pending_frames')")) && q.next());
            QCOMPARE(q.value(0).toInt(), 3);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        expectFloodRefusedFriendKept(flooder, victim, QStringLiteral("friend2"),
                                     {"a1", "a2", "a3", "friend1", "friend2"});
    }

private:
    std::unique_ptr<ServerFixture> f;
    Account flooder, victim, friendly, other;
};

QTEST_MAIN(TstServerQuota)
#include "tst_server_quota.moc"
