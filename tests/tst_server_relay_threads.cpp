// The relay with its links' sockets on several threads: what the threads could break — the order
// of frames per link and per sender and recipient, links that go while frames to them wait.
#include "tst_server_support.h"

namespace {
Json chat(const QString &to, const QString &id, const std::string &content = "hi")
{
    Json payload{{"id", id.toStdString()}, {"content", content}};
    return Json{{"type", "chat-relay"}, {"to", to.toStdString()}, {"payload", payload.dump()}};
}

QString payloadId(const Json &frame)
{
    const Json &p = frame["payload"];
    return jsonText(p.is_string() ? parseJson(QByteArray::fromStdString(p.get<std::string>())) : p, "id");
}

void addThreadRows()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("links on the hub's thread") << 0;
    QTest::newRow("two link threads") << 2;
    QTest::newRow("four link threads") << 4;
}
} // namespace

class TstServerRelayThreads : public QObject
{
    Q_OBJECT

private slots:
    // Every user sends a burst to every other, part frame by frame, part many frames in one
    // message; each of a user's two links (on different threads) gets each sender's frames
    // whole and in the order they were sent.
    void burstOrderAcrossLinks_data() { addThreadRows(); }
    void burstOrderAcrossLinks()
    {
        QFETCH(int, threads);
        ServerFixture f([&](ServerConfig &c) { c.relayThreads = threads; });
        QVERIFY(f.started);
        constexpr int users = 5;
        constexpr int perPair = 200;
        QList<Account> accounts;
        std::vector<std::unique_ptr<RelayClient>> links; // two per user: 2u and 2u + 1
        for (int u = 0; u < users; ++u) {
            accounts << f.registerUser(QStringLiteral("user%1").arg(u));
            for (int k = 0; k < 2; ++k) {
                links.push_back(std::make_unique<RelayClient>());
                QVERIFY(links.back()->join(f, accounts.last().token));
            }
        }
        for (int n = 0; n < perPair;) {
            for (int from = 0; from < users; ++from) {
                for (int to = 0; to < users; ++to) {
                    if (to == from)
                        continue;
                    // Alternately one frame per message and ten in one.
                    QString message;
                    for (int i = 0; i < (n % 20 == 0 ? 10 : 1); ++i)
                        message += QString::fromStdString(
                                       chat(accounts[to].id, QStringLiteral("%1-%2").arg(from).arg(n + i)).dump())
                            + u'\n';
                    links[size_t(2 * from)]->sendText(message);
                }
            }
            n += n % 20 == 0 ? 10 : 1;
        }
        const qsizetype expected = qsizetype(users - 1) * perPair;
        for (const auto &link : links)
            QVERIFY(waitUntil([&] { return link->ofType("chat-relay").size() >= expected; }, 60'000));
        for (int u = 0; u < users; ++u) {
            for (int k = 0; k < 2; ++k) {
                RelayClient &link = *links[size_t(2 * u + k)];
                QVERIFY(link.sync());
                QList<int> next(users, 0);
                for (const Json &frame : link.ofType("chat-relay")) {
                    const QStringList parts = payloadId(frame).split(u'-');
                    const int from = parts.value(0).toInt();
                    QVERIFY(from != u);
                    QCOMPARE(jsonText(frame, "from"), accounts[from].id);
                    QCOMPARE(parts.value(1).toInt(), next[from]);
                    ++next[from];
                }
                for (int from = 0; from < users; ++from)
                    QCOMPARE(next[from], from == u ? 0 : perPair);
            }
        }
    }

    // A link that goes while frames to it wait in its queue and its socket: those are dropped
    // with it, nothing of it is used afterwards, and its user is away from then on: the rest of
    // the burst and what follows are kept for him, in the order they were sent.
    void linkClosedWhileFramesQueued_data() { addThreadRows(); }
    void linkClosedWhileFramesQueued()
    {
        QFETCH(int, threads);
        ServerFixture f([&](ServerConfig &c) { c.relayThreads = threads; });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        RelayClient a;
        QVERIFY(a.join(f, alice.token));
        QStringList sent;
        for (int round = 0; round < 3; ++round) {
            RelayClient b;
            QVERIFY(b.join(f, bob.token));
            b.sendJson(Json{{"type", "hello"}, {"payload", {{"features", Json::array()}}}}); // keeps nothing delivered
            QVERIFY(b.waitFor("hello"));
            const std::string content(1024, 'x');
            for (int m = 0; m < 20; ++m) {
                QString message;
                for (int i = 0; i < 50; ++i) {
                    sent << QStringLiteral("r%1-%2-%3").arg(round).arg(m).arg(i);
                    message += QString::fromStdString(chat(bob.id, sent.last(), content).dump()) + u'\n';
                }
                a.sendText(message);
            }
            // Gone while the burst is on its way to it.
            QVERIFY(b.waitFor("chat-relay"));
            b.socket.abort();
            QVERIFY(waitUntil([&] { return f.server->relaySessionCount() == 1; }));
            a.frames.clear();
            QVERIFY(a.sync());
        }
        sent << QStringLiteral("kept");
        a.sendJson(chat(bob.id, sent.last()));
        QVERIFY(a.sync());
        QCOMPARE(a.ofType("error").size(), 0);
        RelayClient again;
        QVERIFY(again.join(f, bob.token));
        QVERIFY(waitUntil([&] {
            return !again.ofType("chat-relay").isEmpty() && payloadId(again.ofType("chat-relay").last()) == sent.last();
        }));
        qsizetype at = 0;
        for (const Json &frame : again.ofType("chat-relay")) {
            at = sent.indexOf(payloadId(frame), at);
            QVERIFY2(at >= 0, qPrintable(payloadId(frame) + QStringLiteral(" out of order or twice")));
            ++at;
        }
    }

    // What a link sent just before it closed is relayed: its link thread sees the close at once,
    // the hub the messages read before it only in their turn.
    void framesSentBeforeTheCloseArrive_data() { addThreadRows(); }
    void framesSentBeforeTheCloseArrive()
    {
        QFETCH(int, threads);
        ServerFixture f([&](ServerConfig &c) { c.relayThreads = threads; });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        RelayClient b;
        QVERIFY(b.join(f, bob.token));
        QStringList sent;
        for (int round = 0; round < 5; ++round) {
            RelayClient a;
            QVERIFY(a.join(f, alice.token));
            for (int m = 0; m < 100; ++m) {
                sent << QStringLiteral("r%1-%2").arg(round).arg(m);
                a.sendJson(chat(bob.id, sent.last()));
            }
            a.socket.close();
            QVERIFY(waitUntil([&] { return f.server->relaySessionCount() == 1; }));
        }
        QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() >= sent.size(); }, 5000));
        QStringList got;
        for (const Json &frame : b.ofType("chat-relay"))
            got << payloadId(frame);
        QCOMPARE(got, sent);
    }

    // The server stops while links are busy on their threads: it waits for nothing and leaves
    // nothing behind (the sanitizer builds see what is used after it is freed).
    void stopWhileBusy_data() { addThreadRows(); }
    void stopWhileBusy()
    {
        QFETCH(int, threads);
        ServerFixture f([&](ServerConfig &c) { c.relayThreads = threads; });
        QVERIFY(f.started);
        const Account alice = f.registerUser(QStringLiteral("alice"));
        const Account bob = f.registerUser(QStringLiteral("bob"));
        RelayClient a;
        RelayClient b;
        QVERIFY(a.join(f, alice.token));
        QVERIFY(b.join(f, bob.token));
        QString message;
        for (int i = 0; i < 200; ++i)
            message += QString::fromStdString(chat(bob.id, QStringLiteral("m%1").arg(i)).dump()) + u'\n';
        for (int m = 0; m < 20; ++m)
            a.sendText(message);
        QVERIFY(b.waitFor("chat-relay"));
        QSignalSpy gone(&b.socket, &QWebSocket::disconnected);
        f.server->stop();
        QCOMPARE(f.server->relaySessionCount(), 0);
        QVERIFY(waitUntil([&] { return !gone.isEmpty(); }));
    }
};

QTEST_GUILESS_MAIN(TstServerRelayThreads)
#include "tst_server_relay_threads.moc"
