// Three oskel-server instances in this process on one PostgreSQL database and one real
// redis-server, as an operator runs them behind one address: messages, groups, presence and kept
// frames across instances, a user with links on two of them, the ack extension across them, and
// Redis restarted under them. Runs under tests/support/with-postgres; skipped without PostgreSQL
// or redis-server.
#include "tst_server_support.h"

#include "support/redis_fixture.h"

#include <array>

namespace {

Json chat(const QString &to, const QString &id)
{
    Json payload{{"id", id.toStdString()}, {"content", "hi"}};
    return Json{{"type", "chat-relay"}, {"to", to.toStdString()}, {"payload", payload.dump()}};
}

QString idOf(const Json &frame)
{
    const Json payload = frame["payload"].is_string()
        ? parseJson(QByteArray::fromStdString(frame["payload"].get<std::string>()))
        : frame["payload"];
    return jsonText(payload, "id");
}

QStringList idsOf(const RelayClient &c, const char *type = "chat-relay")
{
    QStringList out;
    for (const Json &f : c.ofType(type))
        out << idOf(f);
    return out;
}

// The ids in the "ack" frames a client got, in order.
QStringList ackedIds(const RelayClient &c)
{
    QStringList out;
    for (const Json &f : c.ofType("ack")) {
        for (const Json &id : f["payload"]["ids"])
            out << QString::fromStdString(id.get<std::string>());
    }
    return out;
}

qint64 keptCount(const RelayClient &c)
{
    return c.ofType("offline-count").first()["payload"]["count"].get<qint64>();
}

bool presenceOf(const RelayClient &c, const QString &user, bool online)
{
    for (const Json &f : c.ofType("presence")) {
        if (jsonText(f["payload"], "user_id") == user && f["payload"]["online"] == online)
            return true;
    }
    return false;
}

// A client that may say it confirms what it receives; either way it has said what it is (a
// client that never says hello is taken for a legacy one at its first frame).
bool joinAs(RelayClient &c, ServerFixture &f, const QString &token, bool ack)
{
    if (!c.join(f, token))
        return false;
    if (ack) {
        c.sendJson(Json{{"type", "hello"}, {"payload", R"({"features":["ack"]})"}});
        return c.waitFor("hello");
    }
    return c.sync();
}

void confirm(RelayClient &c, const QString &id)
{
    c.sendJson(Json{{"type", "received"}, {"payload", Json{{"ids", {id.toStdString()}}}.dump()}});
}

} // namespace

class TestServerCluster : public QObject
{
    Q_OBJECT

    static constexpr int confirmWaitMs = 800;

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<RedisFixture> redis;
    QTemporaryDir files;
    std::array<std::unique_ptr<ServerFixture>, 3> node;
    int users = 0;

    ServerFixture &A() { return *node[0]; }
    ServerFixture &B() { return *node[1]; }
    ServerFixture &C() { return *node[2]; }

    Account newUser(const char *name) { return A().registerUser(QStringLiteral("%1%2").arg(name).arg(++users)); }

    // Until every instance sees the user's links (the peers' view follows Redis).
    bool seenEverywhere(const QString &token, const QString &userId)
    {
        return waitUntil([&] {
            for (auto &n : node) {
                if (n->get(QStringLiteral("/api/user?id=") + userId, token).json()["online"] != true)
                    return false;
            }
            return true;
        });
    }

    // Closes a link and waits until its instance has `left` links; then a new confirming link of
    // the user on C (`again`), whose greeting tells how many frames are kept for him.
    bool closeAndReturn(RelayClient &link, ServerFixture &at, int left, const QString &token, RelayClient &again)
    {
        link.socket.close();
        return waitUntil([&] { return at.server->relaySessionCount() == left; }) && joinAs(again, C(), token, true);
    }

private slots:
    void initTestCase()
    {
        if (!TestDatabase::onPostgres())
            QSKIP("instances share a PostgreSQL database: run under tests/support/with-postgres (ctest's _pg entry)");
        if (!RedisFixture::available())
            QSKIP("redis-server is not installed (scripts/setup installs it)");
        db = std::make_unique<TestDatabase>(QString());
        redis = std::make_unique<RedisFixture>();
        QVERIFY(redis->start());
        for (auto &n : node) {
            n = std::make_unique<ServerFixture>([&](ServerConfig &c) {
                c.database = db->address();
                c.filesDir = files.path();
                c.redis = redis->address().socketPath;
                c.presenceTtlMs = 1500;
                c.presenceRefreshMs = 250;
                c.confirmWaitMs = confirmWaitMs;
            });
            QVERIFY(n->started);
        }
    }

    void cleanupTestCase()
    {
        for (auto &n : node)
            n.reset();
    }

    void presenceAndOnlineUsers()
    {
        const Account alice = newUser("alice"), bob = newUser("bob"), carol = newUser("carol");
        RelayClient a, b1, b2, c;
        QVERIFY(a.join(A(), alice.token));
        QVERIFY(b1.join(B(), bob.token));
        QVERIFY(waitUntil([&] { return presenceOf(a, bob.id, true); }));
        QCOMPARE(jsonText(a.ofType("presence").first()["payload"], "username"), bob.name);
        QVERIFY(seenEverywhere(alice.token, bob.id));
        // The greeting lists the users of every instance, with their names.
        QVERIFY(c.join(C(), carol.token));
        QStringList names;
        for (const Json &u : c.frames[0]["payload"])
            names << jsonText(u, "username");
        QVERIFY(names.contains(alice.name) && names.contains(bob.name) && names.contains(carol.name));
        QVERIFY(waitUntil([&] { return presenceOf(a, carol.id, true) && presenceOf(b1, carol.id, true); }));

        // bob's second link on another instance, and closing one of the two, are no news.
        QVERIFY(b2.join(C(), bob.token));
        b1.socket.close();
        QVERIFY(waitUntil([&] { return B().server->relaySessionCount() == 0; }));
        QVERIFY(a.sync());
        QTest::qWait(400); // a presence refresh or two: a wrong "offline" would have come by now
        QVERIFY(!presenceOf(a, bob.id, false));
        b2.socket.close();
        QVERIFY(waitUntil([&] { return presenceOf(a, bob.id, false) && presenceOf(c, bob.id, false); }));
        QCOMPARE(a.ofType("presence").size(), 3); // bob on, carol on, bob off: nothing twice
    }

    void avatarChangeReachesOtherInstancesGreetings()
    {
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient b;
        QVERIFY(b.join(B(), bob.token));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        const std::string avatar = "/files/0123456789abcdef0123456789abcdef.png";
        QCOMPARE(B().post(QStringLiteral("/api/user/avatar"), Json{{"avatar_url", avatar}}, bob.token).status, 200);
        // A's greeting, cached before the change, lists bob with his new avatar.
        QVERIFY(waitUntil([&] {
            RelayClient a;
            if (!a.join(A(), alice.token))
                return false;
            for (const Json &u : a.frames[0]["payload"]) {
                if (jsonText(u, "user_id") == bob.id)
                    return u["avatar_url"] == avatar;
            }
            return false;
        }));
    }

    void messagesAcrossInstances_data()
    {
        QTest::addColumn<bool>("senderAcks");
        QTest::addColumn<bool>("recipientAcks");
        QTest::newRow("legacy to legacy") << false << false;
        QTest::newRow("ack to legacy") << true << false;
        QTest::newRow("legacy to ack") << false << true;
        QTest::newRow("ack to ack") << true << true;
    }
    void messagesAcrossInstances()
    {
        QFETCH(bool, senderAcks);
        QFETCH(bool, recipientAcks);
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a, b;
        QVERIFY(joinAs(a, A(), alice.token, senderAcks));
        QVERIFY(joinAs(b, B(), bob.token, recipientAcks));
        QVERIFY(seenEverywhere(alice.token, bob.id));

        a.sendJson(chat(bob.id, QStringLiteral("m1")));
        a.sendJson(Json{{"type", "typing"}, {"to", bob.id.toStdString()}});
        QVERIFY(b.waitFor("typing"));
        QCOMPARE(idsOf(b), QStringList{"m1"});
        if (recipientAcks)
            confirm(b, QStringLiteral("m1"));
        if (senderAcks)
            QVERIFY(waitUntil([&] { return !ackedIds(a).isEmpty(); }, confirmWaitMs / 2));
        QVERIFY(b.sync());
        QVERIFY(a.sync());
        QCOMPARE(ackedIds(a), senderAcks ? QStringList{"m1"} : QStringList{});
        QCOMPARE(idsOf(b), QStringList{"m1"});

        // Nothing is left kept for bob, wherever he comes back.
        b.socket.close();
        QTest::qWait(confirmWaitMs * 2); // past the wait: a frame wrongly held would be kept by now
        RelayClient again;
        QVERIFY(again.join(C(), bob.token));
        QCOMPARE(keptCount(again), 0);
    }

    void ackWithoutConfirmationIsKept()
    {
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a, b;
        QVERIFY(joinAs(a, A(), alice.token, true));
        QVERIFY(joinAs(b, B(), bob.token, true));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        a.sendJson(chat(bob.id, QStringLiteral("late")));
        a.sendJson(chat(bob.id, QStringLiteral("never")));
        QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 2; }));
        // No confirmation within the wait: kept in the shared database, then acknowledged once.
        QVERIFY(waitUntil([&] { return ackedIds(a).size() == 2; }));
        // The late confirmation on B removes the copy A kept.
        confirm(b, QStringLiteral("late"));
        QVERIFY(b.sync());
        RelayClient again;
        QVERIFY(closeAndReturn(b, B(), 0, bob.token, again));
        QCOMPARE(keptCount(again), 1);
        QVERIFY(again.waitFor("chat-relay"));
        QCOMPARE(idsOf(again), QStringList{"never"});
        QVERIFY(a.sync());
        QCOMPARE(ackedIds(a), (QStringList{"late", "never"}));
    }

    void readReceiptFollowsTheAcksItCovers()
    {
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a, b;
        QVERIFY(joinAs(a, A(), alice.token, true));
        QVERIFY(joinAs(b, B(), bob.token, true));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        a.sendJson(chat(bob.id, QStringLiteral("r1")));
        QVERIFY(b.waitFor("chat-relay"));
        confirm(b, QStringLiteral("r1"));
        b.sendJson(Json{{"type", "read-receipt"}, {"to", alice.id.toStdString()}, {"payload", "{}"}});
        QVERIFY(a.waitFor("read-receipt"));
        const qsizetype ack = a.indexOf("ack");
        QVERIFY(ack >= 0 && ack < a.indexOf("read-receipt"));
    }

    void keptWhileALinkElsewhereStillConfirms()
    {
        // bob confirms on A, where alice (who does not) writes; his link on B does not confirm.
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a, b1, b2;
        QVERIFY(joinAs(a, A(), alice.token, false));
        QVERIFY(joinAs(b1, A(), bob.token, true));
        QVERIFY(joinAs(b2, B(), bob.token, false));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        a.sendJson(chat(bob.id, QStringLiteral("both")));
        QVERIFY(b1.waitFor("chat-relay") && b2.waitFor("chat-relay"));
        QVERIFY(b2.sync());
        // The confirming link goes without confirming: the frame stays kept for it.
        RelayClient again;
        QVERIFY(closeAndReturn(b1, A(), 1, bob.token, again));
        QCOMPARE(keptCount(again), 1);
    }

    void keptForAnAwayUserReachesAnyInstance()
    {
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a;
        QVERIFY(joinAs(a, A(), alice.token, true));
        a.sendJson(chat(bob.id, QStringLiteral("k1")));
        QVERIFY(waitUntil([&] { return ackedIds(a) == QStringList{"k1"}; }));
        RelayClient b;
        QVERIFY(joinAs(b, B(), bob.token, false));
        QCOMPARE(keptCount(b), 1);
        QVERIFY(b.waitFor("chat-relay"));
        QCOMPARE(idsOf(b), QStringList{"k1"});
    }

    void linksOnTwoInstancesGetEachFrameOnce_data()
    {
        QTest::addColumn<int>("second"); // bob's other instance besides B
        QTest::newRow("B and C") << 2;
        QTest::newRow("A (the sender's) and B") << 0;
    }
    void linksOnTwoInstancesGetEachFrameOnce()
    {
        QFETCH(int, second);
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a, b1, b2;
        QVERIFY(joinAs(a, A(), alice.token, true));
        QVERIFY(joinAs(b1, B(), bob.token, true));
        QVERIFY(joinAs(b2, *node[second], bob.token, false));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        for (const char *id : {"t1", "t2", "t3"})
            a.sendJson(chat(bob.id, QString::fromLatin1(id)));
        QVERIFY(waitUntil([&] { return b1.ofType("chat-relay").size() == 3 && b2.ofType("chat-relay").size() == 3; }));
        for (const char *id : {"t1", "t2", "t3"})
            confirm(b1, QString::fromLatin1(id));
        QVERIFY(waitUntil([&] { return ackedIds(a).size() == 3; }));
        QVERIFY(b1.sync() && b2.sync() && a.sync());
        QCOMPARE(idsOf(b1), (QStringList{"t1", "t2", "t3"}));
        QCOMPARE(idsOf(b2), (QStringList{"t1", "t2", "t3"}));
        QCOMPARE(ackedIds(a), (QStringList{"t1", "t2", "t3"}));
    }

    void manyFramesAcrossInstancesArriveOnceEach()
    {
        // Six users, two per instance, half of them confirming; each sends to the others in turn.
        constexpr int people = 6, rounds = 40;
        std::vector<Account> who;
        std::vector<std::unique_ptr<RelayClient>> link;
        for (int i = 0; i < people; ++i) {
            who.push_back(newUser("soak"));
            link.push_back(std::make_unique<RelayClient>());
            QVERIFY(joinAs(*link.back(), *node[i % 3], who.back().token, i % 2 == 0));
        }
        for (const Account &u : who)
            QVERIFY(seenEverywhere(who[0].token, u.id));
        std::vector<QStringList> expected(people);
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < people; ++i) {
                const int to = (i + 1 + r % (people - 1)) % people;
                const QString id = QStringLiteral("s%1-%2").arg(i).arg(r);
                link[i]->sendJson(chat(who[to].id, id));
                expected[to] << id;
            }
        }
        for (int i = 0; i < people; ++i) {
            RelayClient &c = *link[i];
            QVERIFY(waitUntil([&] { return c.ofType("chat-relay").size() >= expected[i].size(); }));
            if (i % 2 == 0) {
                for (const QString &id : idsOf(c))
                    confirm(c, id);
            }
        }
        for (int i = 0; i < people; i += 2)
            QVERIFY(waitUntil([&] { return ackedIds(*link[i]).size() == rounds; }));
        for (int i = 0; i < people; ++i) {
            QVERIFY(link[i]->sync());
            QStringList got = idsOf(*link[i]);
            got.sort();
            expected[i].sort();
            QCOMPARE(got, expected[i]); // each once, none lost
        }
    }

    void groupsAcrossInstances()
    {
        const Account alice = newUser("alice"), bob = newUser("bob"), carol = newUser("carol");
        RelayClient a, b, c;
        QVERIFY(joinAs(a, A(), alice.token, true));
        QVERIFY(joinAs(b, B(), bob.token, false));
        QVERIFY(joinAs(c, C(), carol.token, true));
        QVERIFY(seenEverywhere(alice.token, carol.id) && seenEverywhere(alice.token, bob.id));
        const HttpResult r = A().post(QStringLiteral("/api/groups"),
                                      Json{{"name", "g"}, {"members", {carol.id.toStdString(), bob.id.toStdString()}}},
                                      alice.token);
        QCOMPARE(r.status, 200);
        const std::string gid = r.json()["id"];
        QVERIFY(c.waitFor("group-joined"));
        QVERIFY(b.waitFor("group-joined"));
        QVERIFY(c.ofType("group-joined").first()["payload"] == r.json());

        // The member on C writes to the group at once; the owner on A writes back.
        auto groupChat = [&](const char *id) {
            return Json{{"type", "group-chat"}, {"to", gid}, {"group_id", gid},
                        {"payload", Json{{"id", id}, {"group_id", gid}, {"content", "hi"}}.dump()}};
        };
        c.sendJson(groupChat("from-carol"));
        QVERIFY(waitUntil([&] { return ackedIds(c) == QStringList{"from-carol"}; }));
        a.sendJson(groupChat("from-alice"));
        QVERIFY(waitUntil([&] { return ackedIds(a) == QStringList{"from-alice"}; }));
        QVERIFY(waitUntil([&] { return b.ofType("group-chat").size() == 2; }));
        QVERIFY(waitUntil([&] { return idsOf(a, "group-chat") == QStringList{"from-carol"}; }));
        QVERIFY(waitUntil([&] { return idsOf(c, "group-chat") == QStringList{"from-alice"}; }));
        QCOMPARE(idsOf(b, "group-chat"), (QStringList{"from-carol", "from-alice"}));

        // A member who left on B is no longer one on A.
        QCOMPARE(B().post(QStringLiteral("/api/groups/leave"), Json{{"group_id", gid}}, bob.token).status, 200);
        QVERIFY(waitUntil([&] {
            RelayClient fresh;
            return fresh.join(A(), alice.token) && fresh.ofType("groups-list").size() == 1
                && !QByteArray::fromStdString(fresh.ofType("groups-list").first().dump()).contains(bob.id.toUtf8());
        }));
    }

    void redisRestartedUnderTheInstances_data()
    {
        QTest::addColumn<bool>("pastPresenceTtl");
        QTest::newRow("at once") << false;
        QTest::newRow("after the others' users expired") << true;
    }
    void redisRestartedUnderTheInstances()
    {
        QFETCH(bool, pastPresenceTtl);
        const Account alice = newUser("alice"), bob = newUser("bob");
        RelayClient a, b;
        QVERIFY(joinAs(a, A(), alice.token, true));
        QVERIFY(joinAs(b, B(), bob.token, true));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        redis->stop();
        // Cut off for longer than the presence lifetime, A takes bob for away.
        if (pastPresenceTtl)
            QVERIFY(waitUntil([&] { return presenceOf(a, bob.id, false); }));
        // Sent while Redis is away: kept in the database and acknowledged, never lost.
        a.sendJson(chat(bob.id, QStringLiteral("during")));
        QVERIFY(waitUntil([&] { return ackedIds(a) == QStringList{"during"}; }));
        QVERIFY(redis->start());
        // Back: bob's link on B is sent what was kept for him meanwhile, and live frames cross again.
        QVERIFY(waitUntil([&] { return idsOf(b).contains(QStringLiteral("during")); }, 15'000));
        confirm(b, QStringLiteral("during"));
        QVERIFY(seenEverywhere(alice.token, bob.id));
        a.sendJson(chat(bob.id, QStringLiteral("after")));
        QVERIFY(waitUntil([&] { return idsOf(b).contains(QStringLiteral("after")); }));
        confirm(b, QStringLiteral("after"));
        QVERIFY(waitUntil([&] { return ackedIds(a) == (QStringList{"during", "after"}); }));
        QCOMPARE(idsOf(b), (QStringList{"during", "after"}));
    }
};

QTEST_MAIN(TestServerCluster)
#include "tst_server_cluster.moc"
