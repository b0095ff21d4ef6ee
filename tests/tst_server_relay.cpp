// The relay of oskel-server: real WebSocket clients on loopback.
#include "tst_server_support.h"
#include "event_dispatcher_choice.h"

#include "frame_scan.h"
#include "in_flight_frames.h"
#include "json_util.h"
#include "server_database.h"


namespace {
// The LL suffix makes the product 64-bit. One day is 86,400,000 ms and would fit an int, but the
// 31 days used below are 2,678,400,000 ms, more than a 32-bit int holds.
constexpr qint64 day = 24LL * 3600 * 1000;

// The payload is dumped to text first, so the frame carries JSON inside a JSON string. The message
// id sits in that inner text, not in the frame, and it is the id that acks, confirmations and the
// msg_id column refer to. The inner "from" is a filler; the sender's identity is checked on the
// frame's own "from".
Json chat(const QString &to, const QString &id, const char *type = "chat-relay")
{
    Json payload{{"id", id.toStdString()}, {"from", "x"}, {"to", to.toStdString()}, {"content", "hi"}};
    return Json{{"type", type}, {"to", to.toStdString()}, {"payload", payload.dump()}};
}

// Keeps arrival order, so comparing the result with a list checks the sequence of frames as well
// as their presence.
QStringList typesOf(const QList<Json> &frames)
{
    QStringList out;
    for (const Json &f : frames)
        out << jsonText(f, "type");
    return out;
}

// How many frames with this message id the server's database holds (read through a connection
// of its own, so only what is committed counts).
int keptRows(const ServerFixture &f, const QString &msgId)
{
    // Stays -1 when the database cannot be opened or the query fails, so an expected count of 0
    // cannot be met by a failed read.
    int n = -1;
    ServerDatabase db;
    QString error;
    if (db.open(f.databaseAddress(), &error)) {
        db.run(QStringLiteral("SELECT COUNT(*) FROM pending_frames WHERE msg_id = ?"), {msgId},
               [&](const ServerDatabase::Row &row) {
                   n = int(row.integer(0));
                   // Returning false ends the walk; COUNT(*) yields a single row.
                   return false;
               });
    }
    return n;
}

// Takes the message id of each frame in arrival order. The frames passed in must have a "payload"
// member, since it is looked up on a const object, which does not add missing keys.
QStringList idsIn(const QList<Json> &frames)
{
    QStringList out;
    for (const Json &f : frames) {
        // A payload arrives either as JSON text, which needs a second parse, or as an object that
        // can be used as it is.
        const Json payload = f["payload"].is_string() ? parseJson(QByteArray::fromStdString(f["payload"].get<std::string>())) : f["payload"];
        out << jsonText(payload, "id");
    }
    return out;
}
} // namespace

// The first four tests check the frame scanner and the in-flight store directly. Most of the
// others drive a server through real links, with init() giving each run a new server and new
// accounts. They share one technique for proving that something was not sent: sync() waits for the
// pong to a ping, and as frames on a link keep their order, anything sent earlier has arrived by
// then. Waits on relaySessionCount() serve a similar end, making sure the server has noticed a
// closed link before the test goes on.
class TstServerRelay : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls a static initMain() before it constructs the application object, so the
    // dispatcher choice is made before an event loop exists.
    static void initMain() { installTestEventDispatcher(); }

private slots:
    // The one-pass frame reader against nlohmann's parser as the judge of validity.
    void frameScan_data()
    {
        // The "type" column doubles as a marker: "invalid" means the scan must refuse the text,
        // and empty means the text is a valid object without a textual type. "stamped" is the
        // exact text expected once the sender "me" is written in.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("stamped");
        QTest::newRow("plain") << QByteArray("{\"type\":\"chat-relay\",\"to\":\"u2\",\"payload\":\"{\\\"id\\\":\\\"m\\\"}\"}") << QByteArray("chat-relay") << QByteArray("u2")
                               << QByteArray("{\"type\":\"chat-relay\",\"from\":\"me\",\"to\":\"u2\",\"payload\":\"{\\\"id\\\":\\\"m\\\"}\"}");
        // Stamping writes the members in a fixed order (type, from, to, payload) whatever order
        // they came in. It drops the sender's own "from" and the spaces between members, and
        // copies the payload's value unchanged, so 2.5e-3 is not reformatted.
        QTest::newRow("spaces, forged from, order") << QByteArray(" { \"payload\" : {\"a\":[1,2.5e-3,true,null]} , \"from\":\"x\", \"to\":\"u2\",\"type\":\"offer\" } ")
                                                    << QByteArray("offer") << QByteArray("u2") << QByteArray("{\"type\":\"offer\",\"from\":\"me\",\"to\":\"u2\",\"payload\":{\"a\":[1,2.5e-3,true,null]}}");
        QTest::newRow("escaped key and value") << QByteArray("{\"t\\u0079pe\":\"a\\\"b\",\"to\":\"\\u4e2d\"}") << QByteArray("a\"b") << QByteArray("中")
                                               << QByteArray("{\"type\":\"a\\\"b\",\"from\":\"me\",\"to\":\"\\u4e2d\"}");
        // A "to" of 7 is not a text, so the scanned recipient is empty, yet the member is still
        // carried into the stamped frame as it came.
        QTest::newRow("last duplicate wins") << QByteArray("{\"type\":\"x\",\"type\":\"typing\",\"group_id\":\"g\",\"to\":7}") << QByteArray("typing") << QByteArray()
                                             << QByteArray("{\"type\":\"typing\",\"from\":\"me\",\"to\":7,\"group_id\":\"g\"}");
        // Valid JSON, so the scan succeeds, but hasType must be false and no stamped text is
        // compared.
        QTest::newRow("type not a text") << QByteArray("{\"type\":1}") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("surrogate pair") << QByteArray("{\"type\":\"\\ud83d\\ude00\"}") << QByteArray("😀") << QByteArray() << QByteArray("{\"type\":\"\\ud83d\\ude00\",\"from\":\"me\"}");
        // Mixes broken JSON (leading zero, lone surrogate halves, raw tab, trailing text) with
        // valid JSON that is not an object, such as [1] and null. A frame has to be an object, so
        // both kinds are refused.
        for (const char *bad : {"[1]", "\"x\"", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":01}", "{\"a\":\"\\ud800\"}",
                                "{\"a\":\"\\udc00\"}", "{\"a\":tru}", "{} x", "{\"a\":\"\t\"}", "{\"a\":\"\\x\"}", "{\"a\" 1}",
                                "{\"a\":-}", "{\"a\":1.}", "{\"a\":[1 2]}", "", "null"})
            QTest::newRow(bad) << QByteArray(bad) << QByteArray("invalid") << QByteArray() << QByteArray();
        // Valid JSON by grammar, 300 arrays deep, which the scan refuses for its depth.
        QTest::newRow("too deep") << "{\"a\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}" << QByteArray("invalid") << QByteArray() << QByteArray();
    }
    void frameScan()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, stamped);
        FrameScan scan;
        const std::string kept = text.toStdString(); // the scan points into it
        const bool ok = FrameScan::scan(kept, &scan);
        QCOMPARE(ok, type != "invalid");
        // The bracket count is what exempts the deeply nested row: it has 300 '[' and so is not
        // put to the parser, whose view of depth may differ from the scan's. For the other rows
        // both must agree on what a valid object is.
        if (type != "too deep" && text.count('[') < 100) {
            const Json oracle = parseJson(text);
            QCOMPARE(ok, !oracle.is_discarded() && oracle.is_object());
        }
        // A refused text has nothing further to compare; the other columns of those rows are
        // empty.
        if (!ok)
            return;
        QCOMPARE(QByteArray::fromStdString(scan.type), type);
        QCOMPARE(scan.hasType, !type.isEmpty());
        QCOMPARE(QByteArray::fromStdString(scan.to), to);
        if (scan.hasType) {
            QCOMPARE(QByteArray::fromStdString(scan.stamped("me")), stamped);
            // Checks the table itself: an expected text that is not a JSON object would be a
            // mistake in the row.
            QVERIFY(parseJson(stamped).is_object());
        }
    }

    // The message id taken from a chat payload, by its own pass or by a full parse for odd text,
    // must be the one a JSON parser finds (the oracle), for payloads given as objects or as text.
    void payloadId_data()
    {
        QTest::addColumn<QByteArray>("payload"); // the frame's "payload" member; empty: none
        QTest::addColumn<QByteArray>("id");
        // 300 levels would be refused in the frame itself. Here they sit inside a text payload,
        // which the frame scan sees as one string, so the id is still expected to be found.
        const QByteArray deep = QByteArray(300, '[') + QByteArray(300, ']');
        // 1 followed by 399 zeros is about 1e399, beyond the largest double (about 1.8e308).
        const QByteArray digits400 = "1" + QByteArray(399, '0');
        // 1 followed by 300 zeros is 1e300, long but still within a double's range, so the payload
        // stays readable.
        const QByteArray digits301 = "1" + QByteArray(300, '0');
        QTest::newRow("client text") << QByteArray("\"{\\\"id\\\":\\\"m1\\\",\\\"from\\\":\\\"x\\\",\\\"content\\\":\\\"hi\\\"}\"") << QByteArray("m1");
        QTest::newRow("object") << QByteArray("{\"n\":[1,-2.5,{\"id\":\"in\"}],\"id\":\"m2\"}") << QByteArray("m2");
        QTest::newRow("absent payload") << QByteArray() << QByteArray();
        QTest::newRow("no id") << QByteArray("{\"a\":1}") << QByteArray();
        QTest::newRow("id not a text") << QByteArray("{\"id\":7}") << QByteArray();
        QTest::newRow("nested id only") << QByteArray("\"{\\\"x\\\":{\\\"id\\\":\\\"a\\\"}}\"") << QByteArray();
        QTest::newRow("last id wins") << QByteArray("{\"id\":\"a\",\"id\":\"b\"}") << QByteArray("b");
        // The last "id" counts even when it is not a text: null replaces the earlier "a" and
        // leaves no id.
        QTest::newRow("last id not a text") << QByteArray("\"{\\\"id\\\":\\\"a\\\",\\\"id\\\":null}\"") << QByteArray();
        QTest::newRow("escaped key and value") << QByteArray("{\"\\u0069d\":\"\\u4e2d\\ud83d\\ude00\\n\\\"\\/\"}") << QByteArray("中😀\n\"/");
        QTest::newRow("escapes in text") << QByteArray("\"\\u007b\\\"id\\\" : \\\"a\\\\\\\"b\\\\u00e9\\\\\\\\\\\"}\"") << QByteArray("a\"bé\\");
        QTest::newRow("spaces around text") << QByteArray("\" \\n {\\\"id\\\":\\\"ws\\\"}\\t \"") << QByteArray("ws");
        QTest::newRow("array") << QByteArray("[{\"id\":\"a\"}]") << QByteArray();
        // A text payload is unwrapped once. Here the result is again a string and not an object,
        // so there is no id to find.
        QTest::newRow("text of a text") << QByteArray("\"\\\"{\\\\\\\"id\\\\\\\":\\\\\\\"a\\\\\\\"}\\\"\"") << QByteArray();
        QTest::newRow("text not JSON") << QByteArray("\"hello\"") << QByteArray();
        QTest::newRow("empty text") << QByteArray("\"\"") << QByteArray();
        // The id is complete before the junk starts, but the payload as a whole is not valid JSON,
        // so the id must not be reported.
        QTest::newRow("text with trailing junk") << QByteArray("\"{\\\"id\\\":\\\"a\\\"} x\"") << QByteArray();
        QTest::newRow("exponent") << QByteArray("{\"id\":\"e\",\"n\":-2.5E+3}") << QByteArray("e");
        // A frame holding such a number is refused (as the client refuses it); inside a text
        // payload it leaves the payload unreadable.
        QTest::newRow("number out of range") << QByteArray("\"{\\\"id\\\":\\\"a\\\",\\\"n\\\":1e400}\"") << QByteArray();
        QTest::newRow("400 digits") << "\"{\\\"id\\\":\\\"a\\\",\\\"n\\\":" + digits400 + "}\"" << QByteArray();
        QTest::newRow("301 digits") << "{\"id\":\"b\",\"n\":-" + digits301 + ".5}" << QByteArray("b");
        // A byte-order mark before the object is skipped, as the JSON parser does.
        QTest::newRow("byte-order mark in text") << QByteArray("\"\\ufeff{\\\"id\\\":\\\"bom\\\"}\"") << QByteArray("bom");
        QTest::newRow("deep nesting in text") << "\"{\\\"id\\\":\\\"d\\\",\\\"x\\\":" + deep + "}\"" << QByteArray("d");
    }
    void payloadId()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, id);
        // An empty column leaves the member out altogether, which differs from the row "empty
        // text", where the payload is present as "".
        const std::string text = "{\"type\":\"chat-relay\",\"to\":\"u\""
            + (payload.isEmpty() ? std::string() : ",\"payload\":" + payload.toStdString()) + "}";
        FrameScan scan;
        // The frame must scan even where the payload turns out to be unreadable: a bad text
        // payload costs the id, not the frame.
        QVERIFY(FrameScan::scan(text, &scan));
        Json oracle = payload.isEmpty() ? Json() : parseJson(payload);
        if (oracle.is_string())
            oracle = parseJson(QByteArray::fromStdString(oracle.get<std::string>()));
        // Both the scanner and the parser are compared with the expected id, so a wrong row in the
        // table fails too instead of passing because the two agree with each other.
        QCOMPARE(QByteArray::fromStdString(scan.payloadId()), id);
        QCOMPARE(jsonText(oracle, "id").toUtf8(), id);
    }

    // The ids of a "received" frame, read like a message id: the same texts a JSON parser finds
    // (the oracle), the first `max` of them; none when the payload holds no list of ids.
    void payloadTexts_data()
    {
        QTest::addColumn<QByteArray>("payload"); // the frame's "payload" member; empty: none
        // The "-" keeps "no list at all" apart from an empty list, which joins to an empty string.
        QTest::addColumn<QString>("texts");      // joined by '|'; "-": no list
        QTest::newRow("client text") << QByteArray("\"{\\\"ids\\\":[\\\"a\\\",\\\"b\\\"]}\"") << QStringLiteral("a|b");
        QTest::newRow("object") << QByteArray("{\"x\":{\"ids\":[\"no\"]},\"ids\":[ \"a\" , \"b\" ]}") << QStringLiteral("a|b");
        // Only texts directly in the list count, so "x" and "y", one level down, are passed over.
        // The skipped elements do not use up the limit either: "b" is the sixth element and is
        // still returned with a limit of 3.
        QTest::newRow("other elements skipped") << QByteArray("{\"ids\":[1,\"a\",null,{\"ids\":[\"x\"]},[\"y\"],\"b\",true]}") << QStringLiteral("a|b");
        QTest::newRow("beyond the limit") << QByteArray("{\"ids\":[\"a\",\"b\",\"c\",\"d\"]}") << QStringLiteral("a|b|c");
        QTest::newRow("escaped") << QByteArray("\"{\\\"ids\\\":[\\\"\\\\u4e2d\\\\\\\"\\\",\\\"\\\\\\\\\\\"]}\"") << QStringLiteral("中\"|\\");
        QTest::newRow("empty list") << QByteArray("{\"ids\":[]}") << QStringLiteral("");
        QTest::newRow("last list wins") << QByteArray("{\"ids\":[\"a\"],\"ids\":[\"b\"]}") << QStringLiteral("b");
        QTest::newRow("absent payload") << QByteArray("") << QStringLiteral("-");
        QTest::newRow("no ids") << QByteArray("{\"id\":\"a\"}") << QStringLiteral("-");
        QTest::newRow("ids not a list") << QByteArray("{\"ids\":\"a\"}") << QStringLiteral("-");
        QTest::newRow("list payload") << QByteArray("[{\"ids\":[\"a\"]}]") << QStringLiteral("-");
        QTest::newRow("text not JSON") << QByteArray("\"ids\"") << QStringLiteral("-");
        QTest::newRow("exponent") << QByteArray("{\"ids\":[\"a\",1e2]}") << QStringLiteral("a");
        // The list comes first and is well formed, but the number after it makes the payload
        // unreadable, so the result is no list rather than "a".
        QTest::newRow("number out of range") << QByteArray("\"{\\\"ids\\\":[\\\"a\\\"],\\\"n\\\":-1E999}\"") << QStringLiteral("-");
    }
    void payloadTexts()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, texts);
        // Must stay below the length of the "beyond the limit" row: of its four ids, a, b and c
        // are returned and d is left out.
        constexpr size_t max = 3;
        const std::string text = "{\"type\":\"received\""
            + (payload.isEmpty() ? std::string() : ",\"payload\":" + payload.toStdString()) + "}";
        FrameScan scan;
        QVERIFY(FrameScan::scan(text, &scan));
        // An empty optional means no list was found; value_or lets the loop run over nothing in
        // that case, and the comparison below then uses "-".
        const auto list = scan.payloadTexts("ids", max);
        QStringList got;
        for (const std::string &t : list.value_or(std::vector<std::string>()))
            got << QString::fromStdString(t);
        QCOMPARE(list ? got.join(u'|') : QStringLiteral("-"), texts);

        Json oracle = payload.isEmpty() ? Json() : parseJson(payload);
        if (oracle.is_string())
            oracle = parseJson(QByteArray::fromStdString(oracle.get<std::string>()));
        const bool hasList = oracle.is_object() && oracle.contains("ids") && oracle["ids"].is_array();
        QStringList expected;
        // The limit is applied to the texts collected so far, not to the position in the list, to
        // match what is asked of the scanner.
        for (const Json &t : hasList ? oracle["ids"] : Json::array())
            if (t.is_string() && size_t(expected.size()) < max)
                expected << QString::fromStdString(t.get<std::string>());
        QCOMPARE(hasList ? expected.join(u'|') : QStringLiteral("-"), texts);
    }

    // Frames waiting for their confirmation: found by recipient and id together (ids are the
    // senders' choice and may repeat across recipients), a repeat replaces the frame it repeats,
    // and what is taken out comes in arrival order, however confirmations came before.
    void inFlightFrames()
    {
        InFlightFrames held;
        // Frames are stamped with the current time as they are added; the checks below depend on
        // the order of the calls, not on these times.
        const auto add = [&](const char *recipient, const char *id, const char *text) {
            held.add({QString::fromLatin1(recipient), QString::fromLatin1(id), text, {}, InFlightFrames::Clock::now()});
        };
        // Gives the text of the confirmed frame, or "-" when nothing is held under that recipient
        // and id. A successful confirm also removes the frame, so asking twice gives the text
        // once.
        const auto confirmed = [&](const char *recipient, const char *id) -> std::string {
            InFlightFrames::Frame f;
            return held.confirm(QString::fromLatin1(recipient), QString::fromLatin1(id), &f) ? f.utf8 : "-";
        };
        add("alice", "x", "a1");
        add("bob", "x", "b1");
        add("alice", "y", "a2");
        add("alice", "z", "a3");
        // Repeats alice's "x". The old text "a1" is gone, and the new one takes its place in the
        // order from this later arrival, which is why it comes out after "a2" below.
        add("alice", "x", "a1 again");
        add("carol", "w", "c1");
        // Alice holds a frame with the same id; the later take shows that hers was not touched.
        QCOMPARE(confirmed("bob", "x"), std::string("b1"));
        QCOMPARE(confirmed("bob", "x"), std::string("-"));
        QCOMPARE(confirmed("carol", "x"), std::string("-"));
        QCOMPARE(confirmed("alice", "z"), std::string("a3")); // out of order
        std::vector<std::string> taken;
        // take() removes the frames that match and hands them over. Of alice's, "z" was already
        // confirmed, so "y" and the repeated "x" remain.
        for (const InFlightFrames::Frame &f : held.take([](const InFlightFrames::Frame &f) { return f.recipient == "alice"; }))
            taken.push_back(f.utf8);
        QCOMPARE(taken, (std::vector<std::string>{"a2", "a1 again"}));
        QVERIFY(!held.isEmpty());
        // An id can be used again once its earlier frame has been taken out, and must then find
        // the new text.
        add("alice", "x", "a4");
        QCOMPARE(confirmed("carol", "w"), std::string("c1"));
        QCOMPARE(confirmed("alice", "x"), std::string("a4"));
        QVERIFY(held.isEmpty());
        QVERIFY(held.take([](const InFlightFrames::Frame &) { return true; }).empty());
    }

    // Qt Test runs this before each test function and again for each data row, so no test sees
    // frames, groups or clock changes left by another. Tests that need other server settings
    // replace the fixture and must register their users again.
    void init()
    {
        f = std::make_unique<ServerFixture>();
        QVERIFY(f->started);
        alice = f->registerUser(QStringLiteral("alice"));
        bob = f->registerUser(QStringLiteral("bob"));
        carol = f->registerUser(QStringLiteral("carol"));
    }
    void cleanup() { f.reset(); }

    void refusesBadTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("advance");
        QTest::newRow("missing") << QString() << 0LL;
        QTest::newRow("empty") << QStringLiteral("") << 0LL;
        QTest::newRow("garbage") << QStringLiteral("abc") << 0LL;
        QTest::newRow("unknown") << QString(64, u'a') << 0LL;
        QTest::newRow("expired") << QStringLiteral("alice") << 31 * day;
    }
    void refusesBadTokens()
    {
        QFETCH(QString, token);
        QFETCH(qint64, advance);
        if (token == QStringLiteral("alice"))
            token = alice.token;
        f->advanceClock(advance);
        RelayClient c;
        QVERIFY(!c.open(*f, token));
        QVERIFY(c.frames.isEmpty());
        // The refusal must leave no session behind, besides sending the client nothing.
        QCOMPARE(f->server->relaySessionCount(), 0);
    }

    void greetingAndPresence()
    {
        RelayClient a;
        QVERIFY(a.join(*f, alice.token));
        // The order of the greeting is fixed. Other tests rely on it when they read frames[0] as
        // the list of online users and frames[2] as the offline count, or skip the first three
        // frames.
        QCOMPARE(typesOf(a.frames), (QStringList{"online-users", "groups-list", "offline-count"}));
        // The list includes the user who is connecting, so alice sees herself and bob, who joins
        // next, sees two.
        QCOMPARE(a.frames[0]["payload"].size(), 1u);
        QCOMPARE(jsonText(a.frames[0]["payload"][0], "user_id"), alice.id);
        QCOMPARE(jsonText(a.frames[0]["payload"][0], "username"), alice.name);
        QVERIFY(a.frames[2]["payload"] == (Json{{"count", 0}}));

        RelayClient b1, b2;
        QVERIFY(b1.join(*f, bob.token));
        QCOMPARE(b1.frames[0]["payload"].size(), 2u);
        QVERIFY(a.waitFor("presence"));
        const Json p = a.ofType("presence").first()["payload"];
        QCOMPARE(jsonText(p, "user_id"), bob.id);
        QCOMPARE(jsonText(p, "username"), bob.name);
        QVERIFY(p["online"] == true);
        QVERIFY(p.contains("avatar_url"));

        // A second connection of bob is no news; closing one of two is no news either.
        QVERIFY(b2.join(*f, bob.token));
        b1.socket.close();
        // Three links were open (alice's and two of bob's), so two left means that the server has
        // handled the closing.
        QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 2; }));
        // After the pong, a presence frame caused by the second link or its closing would have
        // arrived, so the count of 1 is conclusive.
        QVERIFY(a.sync());
        QCOMPARE(a.ofType("presence").size(), 1);
        b2.socket.close();
        QVERIFY(waitUntil([&] { return a.ofType("presence").size() == 2; }));
        QVERIFY(a.ofType("presence")[1]["payload"]["online"] == false);

        // The greeting's list (made once for as long as nobody comes or goes) follows who is
        // online: bob has gone (alice's second link), then carol has come.
        auto listed = [](const RelayClient &c) {
            QStringList ids;
            for (const Json &u : c.frames[0]["payload"])
                ids << jsonText(u, "user_id");
            ids.sort();
            return ids;
        };
        RelayClient a2, c1;
        QVERIFY(a2.join(*f, alice.token));
        // Alice has two links at this point and must still be listed once.
        QCOMPARE(listed(a2), QStringList{alice.id});
        QVERIFY(c1.join(*f, carol.token));
        QStringList both{alice.id, carol.id};
        both.sort();
        QCOMPARE(listed(c1), both);
    }

    void pingAndFromStamp()
    {
        RelayClient a, b;
        QVERIFY(a.join(*f, alice.token));
        QVERIFY(b.join(*f, bob.token));
        QVERIFY(a.sync()); // "pong"

        Json frame = chat(bob.id, QStringLiteral("m1"));
        // The server has to overwrite this rather than add to it: bob must see alice, whose link
        // sent the frame.
        frame["from"] = carol.id.toStdString(); // forged
        a.sendJson(frame);
        QVERIFY(b.waitFor("chat-relay"));
        const Json got = b.ofType("chat-relay").first();
        QCOMPARE(jsonText(got, "from"), alice.id);
        QCOMPARE(jsonText(got, "to"), bob.id);
        QVERIFY(got["payload"] == frame["payload"]); // still the same JSON text
        QCOMPARE(jsonText(got, "type"), QStringLiteral("chat-relay"));

        // Signalling frames, also to the user and stamped.
        a.sendJson(Json{{"type", "call-invite"}, {"to", bob.id.toStdString()}, {"payload", R"({"video":true})"}});
        a.sendJson(Json{{"type", "typing"}, {"to", bob.id.toStdString()}});
        // The typing frame was sent last, so once it is here the call-invite before it has arrived
        // too.
        QVERIFY(b.waitFor("typing"));
        QCOMPARE(jsonText(b.ofType("call-invite").first(), "from"), alice.id);
        QCOMPARE(jsonText(b.ofType("typing").first(), "from"), alice.id);
        QCOMPARE(a.ofType("chat-relay").size(), 0); // nothing echoed to the sender
    }

    void framesInOneMessage()
    {
        RelayClient a, b;
        QVERIFY(a.join(*f, alice.token));
        QVERIFY(b.join(*f, bob.token));
        const QString one = QString::fromStdString(chat(bob.id, QStringLiteral("m1")).dump());
        const QString two = QString::fromStdString(chat(bob.id, QStringLiteral("m2")).dump());
        // One WebSocket message may carry several frames, one to a line. Blank lines are skipped
        // without an error, as the error count further down shows.
        a.sendText(one + QStringLiteral("\n\n  \n") + two + u'\n');
        QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 2; }));
        QCOMPARE(idsIn(b.ofType("chat-relay")), (QStringList{"m1", "m2"}));

        // Text that is no JSON object, and an oversized frame, are refused; the link stays.
        a.sendText(QStringLiteral("not json\n[1,2]\n") + QString::fromStdString(chat(bob.id, QStringLiteral("m3")).dump()));
        Json big = chat(bob.id, QStringLiteral("big"));
        // The limit is 1,048,576 bytes, the figure announced in the hello reply, so the payload
        // alone puts the frame over it.
        big["payload"] = std::string(1024 * 1024 + 10, 'x');
        a.sendJson(big);
        QVERIFY(a.sync());
        // One error for "not json", one for the list [1,2] and one for the oversized frame. The m3
        // on the line after the two bad ones is still delivered, so a bad line does not cost the
        // rest of its message.
        QCOMPARE(a.ofType("error").size(), 3);
        QCOMPARE(jsonText(a.ofType("error")[2]["payload"], "reason"), QStringLiteral("frame-too-large"));
        QVERIFY(b.sync());
        QCOMPARE(idsIn(b.ofType("chat-relay")), (QStringList{"m1", "m2", "m3"}));
        QCOMPARE(f->server->relaySessionCount(), 2);
    }

    void groupRouting()
    {
        RelayClient a, b, c;
        QVERIFY(a.join(*f, alice.token));
        QVERIFY(b.join(*f, bob.token));
        QVERIFY(c.join(*f, carol.token));
        // The member list names bob alone; alice belongs to the group as its creator.
        const HttpResult r = f->post(QStringLiteral("/api/groups"),
                                     Json{{"name", "g"}, {"members", {bob.id.toStdString()}}}, alice.token);
        QCOMPARE(r.status, 200);
        const std::string gid = r.json()["id"];
        QVERIFY(a.waitFor("group-created"));
        QVERIFY(b.waitFor("group-joined"));
        // The creator's other links learn of the group through this frame, so it carries the same
        // object as the HTTP reply.
        QVERIFY(a.ofType("group-created").first()["payload"] == r.json());
        QVERIFY(c.sync());
        QCOMPARE(c.ofType("group-joined").size() + c.ofType("group-created").size(), 0);

        const Json payload{{"id", "g1"}, {"group_id", gid}, {"content", "hello"}};
        a.sendJson(Json{{"type", "group-chat"}, {"to", gid}, {"group_id", gid}, {"payload", payload.dump()}});
        a.sendJson(Json{{"type", "conf-invite"}, {"to", gid}, {"group_id", gid}, {"payload", R"({"group_name":"g","mode":"audio"})"}});
        a.sendJson(Json{{"type", "typing"}, {"to", gid}, {"group_id", gid}});
        // carol is not a member: dropped.
        c.sendJson(Json{{"type", "group-chat"}, {"to", gid}, {"group_id", gid}, {"payload", payload.dump()}});
        c.sendJson(Json{{"type", "conf-accept"}, {"to", gid}, {"group_id", gid}});
        // Makes sure carol's two frames have been handled before bob's frames are examined;
        // otherwise a wrongly forwarded one could still be on its way.
        QVERIFY(c.sync());
        QVERIFY(b.waitFor("typing"));
        QVERIFY(b.sync());
        // Looks at what bob got after joining the group and ignores unrelated frames. A forwarded
        // frame of carol's would show up as a second group-chat or as a conf-accept.
        QCOMPARE(typesOf(b.frames.mid(b.indexOf("group-joined") + 1)).filter(QRegularExpression("^(group-chat|conf-invite|typing|conf-accept)$")),
                 (QStringList{"group-chat", "conf-invite", "typing"}));
        const Json got = b.ofType("group-chat").first();
        QCOMPARE(jsonText(got, "from"), alice.id);
        QCOMPARE(jsonText(got, "group_id"), QString::fromStdString(gid));
        QVERIFY(a.sync());
        QCOMPARE(a.ofType("group-chat").size() + a.ofType("conf-invite").size(), 0); // not back to the sender

        // After leaving, bob gets nothing and may send nothing to the group.
        QCOMPARE(f->post(QStringLiteral("/api/groups/leave"), Json{{"group_id", gid}}, bob.token).status, 200);
        // Both directions are tried: bob's message must not reach alice, and alice's conf-leave
        // must not reach bob. The two syncs then make the absence certain.
        b.sendJson(Json{{"type", "group-chat"}, {"to", gid}, {"group_id", gid}, {"payload", payload.dump()}});
        a.sendJson(Json{{"type", "conf-leave"}, {"to", gid}, {"group_id", gid}});
        QVERIFY(b.sync());
        QVERIFY(a.sync());
        QCOMPARE(b.ofType("conf-leave").size(), 0);
        QCOMPARE(a.ofType("group-chat").size(), 0);

        // The next greeting lists the group for alice, not for bob.
        RelayClient a2, b2;
        QVERIFY(a2.join(*f, alice.token));
        QVERIFY(b2.join(*f, bob.token));
        QCOMPARE(a2.ofType("groups-list").first()["payload"].size(), 1u);
        QCOMPARE(b2.ofType("groups-list").first()["payload"].size(), 0u);
    }

    void dropsWhatCannotBeRouted()
    {
        RelayClient a, b;
        QVERIFY(a.join(*f, alice.token));
        QVERIFY(b.join(*f, bob.token));
        QStringList lines;
        // The sink writes into a local list, so it has to be taken back before that list goes out
        // of scope.
        setServerLogSink([&](const QString &line) { lines << line; });
        a.sendJson(Json{{"type", "no-such-type"}, {"to", bob.id.toStdString()}});
        a.sendJson(chat(QStringLiteral("nobody"), QStringLiteral("x1")));
        a.sendJson(Json{{"type", "chat-relay"}, {"payload", "{}"}});
        a.sendJson(Json{{"to", bob.id.toStdString()}});
        QVERIFY(a.sync());
        QVERIFY(b.sync());
        setServerLogSink({});
        // One line for each of the four frames above: unknown type, unknown recipient, no
        // recipient, no type.
        QCOMPARE(lines.filter(QStringLiteral("[Relay] Dropped")).size(), 4);
        // The first three frames are bob's greeting; after them nothing but the answer to his own
        // ping may have come.
        QCOMPARE(typesOf(b.frames.mid(3)), (QStringList{"pong"}));
        // Only the chat frame that names its message is answered, so that its sender stops.
        QCOMPARE(a.ofType("ack").size(), 0);
        QCOMPARE(a.ofType("error").size(), 1);
        QVERIFY(a.ofType("error").first()["payload"] == (Json{{"reason", "unknown-recipient"}, {"id", "x1"}}));
    }

    void offlineStorage()
    {
        RelayClient a;
        QVERIFY(a.join(*f, alice.token));
        // Bob is registered but has no link, so these frames can only be kept for him.
        a.sendJson(chat(bob.id, QStringLiteral("m1")));
        a.sendJson(chat(bob.id, QStringLiteral("m2")));
        const HttpResult r = f->post(QStringLiteral("/api/groups"),
                                     Json{{"name", "g"}, {"members", {bob.id.toStdString()}}}, alice.token);
        const std::string gid = r.json()["id"];
        a.sendJson(Json{{"type", "group-chat"}, {"to", gid}, {"group_id", gid}, {"payload", Json{{"id", "g1"}}.dump()}});
        a.sendJson(Json{{"type", "typing"}, {"to", bob.id.toStdString()}}); // not kept
        QVERIFY(a.sync());

        {
            RelayClient b;
            QVERIFY(b.join(*f, bob.token));
            // Three greeting frames and three kept ones. The typing frame is missing from both the
            // count and the delivery, as it has no use later.
            QVERIFY(waitUntil([&] { return b.frames.size() >= 6; }));
            QCOMPARE(typesOf(b.frames), (QStringList{"online-users", "groups-list", "offline-count", "chat-relay", "chat-relay", "group-chat"}));
            QVERIFY(b.frames[2]["payload"] == (Json{{"count", 3}}));
            QCOMPARE(idsIn(b.frames.mid(3)), (QStringList{"m1", "m2", "g1"}));
            QCOMPARE(jsonText(b.frames[3], "from"), alice.id);
            // Bob's ping is the first thing heard from him after the delivery, and it lets the
            // server treat the kept frames as delivered. The next test covers the link that ends
            // without it.
            QVERIFY(b.sync()); // a client that never says hello: delivered means done
        }
        RelayClient again;
        QVERIFY(again.join(*f, bob.token));
        QVERIFY(again.frames[2]["payload"] == (Json{{"count", 0}}));
    }

    void linkLostBeforeFirstFrameKeepsStoredFrames()
    {
        RelayClient a;
        QVERIFY(a.join(*f, alice.token));
        a.sendJson(chat(bob.id, QStringLiteral("m1")));
        QVERIFY(a.sync());
        {
            RelayClient b;
            QVERIFY(b.join(*f, bob.token));
            QVERIFY(b.waitFor("chat-relay"));
        } // gone without a word: it may not have read it
        // Alice's link is the one left. Without this wait, bob could connect again before the
        // server has noticed that his first link is gone.
        QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 1; }));
        RelayClient b;
        QVERIFY(b.join(*f, bob.token));
        QVERIFY(b.waitFor("chat-relay"));
        QCOMPARE(idsIn(b.ofType("chat-relay")), QStringList{"m1"});
    }

    void storedFramesExpire()
    {
        RelayClient a;
        QVERIFY(a.join(*f, alice.token));
        a.sendJson(chat(bob.id, QStringLiteral("old")));
        QVERIFY(a.sync());
        // The two frames get different ages: when bob connects on day 31, "old" is 31 days old and
        // has expired, while "new" is 2 days old and is still kept.
        f->advanceClock(29 * day);
        a.sendJson(chat(bob.id, QStringLiteral("new")));
        QVERIFY(a.sync());
        f->advanceClock(2 * day);
        // bob's token was issued 31 days ago: log in again.
        const HttpResult login = f->post(QStringLiteral("/api/login"), Json{{"username", "bob"}, {"password", "secret1"}});
        RelayClient b;
        QVERIFY(b.join(*f, jsonText(login.json(), "token")));
        QVERIFY(b.frames[2]["payload"] == (Json{{"count", 1}}));
        QVERIFY(b.waitFor("chat-relay"));
        QCOMPARE(idsIn(b.ofType("chat-relay")), QStringList{"new"});
    }

    void helloAckAndRedelivery()
    {
        RelayClient a;
        QVERIFY(a.open(*f, alice.token));
        // The payload is given as text here and as an object in the helper below; both forms must
        // be understood. The unknown feature "other" is left out of the reply and does no harm.
        a.sendJson(Json{{"type", "hello"}, {"payload", R"({"features":["ack","other"]})"}});
        QVERIFY(a.waitFor("hello"));
        QVERIFY(a.ofType("hello").first()
                == (Json{{"type", "hello"}, {"payload", {{"features", {"ack"}}, {"max_frame_bytes", 1024 * 1024}}}}));

        // Stored for bob (offline), then acknowledged to alice.
        a.sendJson(chat(bob.id, QStringLiteral("m1")));
        QVERIFY(a.waitFor("ack"));
        QVERIFY(a.ofType("ack").first()["payload"] == (Json{{"ids", {"m1"}}}));

        // The hello has to be the first frame on the link to count. The helper also waits for a
        // chat frame, so it can be used only while something is kept for bob.
        auto joinWithAck = [&](RelayClient &c) {
            const bool opened = c.open(*f, bob.token);
            c.sendJson(Json{{"type", "hello"}, {"payload", {{"features", {"ack"}}}}});
            return opened && c.waitFor("hello") && c.waitFor("chat-relay");
        };
        {
            RelayClient b;
            QVERIFY(joinWithAck(b));
            QCOMPARE(idsIn(b.ofType("chat-relay")), QStringList{"m1"});
            // Live frames to an ack client are kept too, until confirmed.
            a.sendJson(chat(bob.id, QStringLiteral("m2")));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 2; }));
            // The ack for m2 comes without a confirmation from bob, so the server has taken charge
            // of the frame, and it must survive the loss of his link.
            QVERIFY(waitUntil([&] { return a.ofType("ack").size() == 2; }));
        } // dropped without "received"
        QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 1; }));
        {
            RelayClient b;
            QVERIFY(joinWithAck(b));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 2; }));
            QCOMPARE(idsIn(b.ofType("chat-relay")), (QStringList{"m1", "m2"}));
            QVERIFY(b.ofType("offline-count").first()["payload"] == (Json{{"count", 2}}));
            b.sendJson(Json{{"type", "received"}, {"payload", Json{{"ids", {"m1"}}}.dump()}});
            // The pong shows that the confirmation of m1 was handled before the link goes away at
            // the end of this block.
            QVERIFY(b.sync());
        }
        QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 1; }));
        RelayClient b;
        QVERIFY(joinWithAck(b));
        QCOMPARE(idsIn(b.ofType("chat-relay")), QStringList{"m2"});
        b.sendJson(Json{{"type", "received"}, {"payload", {{"ids", {"m2"}}}}});
        QVERIFY(b.sync());
        RelayClient last;
        QVERIFY(last.join(*f, bob.token));
        // Bob's other link is still open here; the confirmed frames are gone for all his links,
        // not just for the one that confirmed them.
        QVERIFY(last.ofType("offline-count").first()["payload"] == (Json{{"count", 0}}));
    }

    // Live frames to a confirming client wait in memory for the confirmation: one that comes
    // acknowledges the sender and nothing is kept; one that does not come in time, a ping from
    // the sender, a read receipt from the recipient or a lost link keeps the frame (and
    // acknowledges it) first.
    void liveFramesAwaitConfirmation()
    {
        f.reset();
        // One second is long enough for the checks made before a confirmation, and short enough to
        // wait out in the "late" case. The new server knows no users, so both are registered
        // again.
        f = std::make_unique<ServerFixture>([](ServerConfig &c) { c.confirmWaitMs = 1000; });
        alice = f->registerUser(QStringLiteral("alice"));
        bob = f->registerUser(QStringLiteral("bob"));
        const Json hello{{"type", "hello"}, {"payload", {{"features", {"ack"}}}}};
        auto joinWithAck = [&](RelayClient &c, const QString &token) {
            const bool opened = c.open(*f, token);
            c.sendJson(hello);
            return opened && c.waitFor("hello");
        };
        auto received = [](const char *id) { return Json{{"type", "received"}, {"payload", {{"ids", {id}}}}}; };
        RelayClient a;
        QVERIFY(joinWithAck(a, alice.token));
        QStringList keptForBob;
        {
            RelayClient b;
            QVERIFY(joinWithAck(b, bob.token));
            // Confirmed: acknowledged, never written.
            a.sendJson(chat(bob.id, QStringLiteral("c1")));
            QVERIFY(b.waitFor("chat-relay"));
            QVERIFY(b.sync()); // what the server wrote so far is committed
            // Bob has the frame but has not confirmed it: it is neither in the database nor
            // acknowledged to alice, so at this moment the server holds it in memory alone.
            QCOMPARE(keptRows(*f, QStringLiteral("c1")), 0);
            QVERIFY(a.ofType("ack").isEmpty());
            b.sendJson(received("c1"));
            QVERIFY(a.waitFor("ack"));
            // A sender that is not acknowledged would not send again: its frame is kept at once.
            RelayClient legacy;
            QVERIFY(legacy.open(*f, alice.token));
            legacy.sendJson(chat(bob.id, QStringLiteral("legacy")));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 2; }));
            QVERIFY(b.sync());
            QCOMPARE(keptRows(*f, QStringLiteral("legacy")), 1);
            b.sendJson(received("legacy"));
            QVERIFY(b.sync());
            QCOMPARE(keptRows(*f, QStringLiteral("legacy")), 0);
            // Not confirmed in time: kept, then acknowledged.
            a.sendJson(chat(bob.id, QStringLiteral("late")));
            QVERIFY(waitUntil([&] { return a.ofType("ack").size() == 2; }));
            // The sender's ping: acknowledged before the pong.
            a.sendJson(chat(bob.id, QStringLiteral("pinged")));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 4; }));
            QVERIFY(a.sync());
            // Checked without waiting: sync() returned on the pong, so the third ack must have
            // come before it. The acks so far are for c1, late and pinged.
            QCOMPARE(a.ofType("ack").size(), 3);
            // A read receipt comes after the acks of what it covers.
            a.sendJson(chat(bob.id, QStringLiteral("read")));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 5; }));
            b.sendJson(Json{{"type", "read-receipt"}, {"to", alice.id.toStdString()}, {"payload", "{}"}});
            QVERIFY(a.waitFor("read-receipt"));
            // Also checked without waiting, since the ack has to reach alice ahead of the receipt.
            QCOMPARE(a.ofType("ack").size(), 4);
            // Another link of the recipient: it gets what the first has not confirmed yet.
            a.sendJson(chat(bob.id, QStringLiteral("second")));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 6; }));
            RelayClient other;
            QVERIFY(joinWithAck(other, bob.token));
            // Of the six frames sent to bob so far, c1 and legacy were confirmed, which leaves
            // four. "second" was still waiting for its confirmation and is included.
            QVERIFY(waitUntil([&] { return other.ofType("chat-relay").size() == 4; }));
            QCOMPARE(idsIn(other.ofType("chat-relay")), (QStringList{"late", "pinged", "read", "second"}));
            other.socket.close();
            QVERIFY(waitUntil([&] { return f->server->relaySessionCount() == 3; })); // a, legacy, b
            // The link lost: kept, then acknowledged.
            a.sendJson(chat(bob.id, QStringLiteral("lost")));
            QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 7; }));
            // The five frames bob has received but not confirmed, in sending order. The block ends
            // right after, which closes his link while "lost" is still waiting.
            keptForBob = {"late", "pinged", "read", "second", "lost"};
        }
        // Seven frames were sent to bob, but the one named "legacy" came from a link without acks,
        // so six acks are expected.
        QVERIFY(waitUntil([&] { return a.ofType("ack").size() == 6; }));
        QStringList acked;
        for (const Json &ack : a.ofType("ack"))
            acked << QString::fromStdString(ack["payload"]["ids"][0].get<std::string>());
        QCOMPARE(acked, (QStringList{"c1", "late", "pinged", "read", "second", "lost"}));
        RelayClient b;
        QVERIFY(joinWithAck(b, bob.token));
        QVERIFY(waitUntil([&] { return b.ofType("chat-relay").size() == 5; }));
        QCOMPARE(idsIn(b.ofType("chat-relay")), keptForBob);
    }

    void storedShareIsBounded()
    {
        f.reset();
        f = std::make_unique<ServerFixture>([](ServerConfig &c) { c.maxStoredFramesPerUser = 2; });
        alice = f->registerUser(QStringLiteral("alice"));
        bob = f->registerUser(QStringLiteral("bob"));
        RelayClient a;
        QVERIFY(a.open(*f, alice.token));
        a.sendJson(Json{{"type", "hello"}, {"payload", {{"features", {"ack"}}}}});
        // With room for two, m1 and m2 are kept and acknowledged. m3 gets no ack, so its sender
        // can tell that the server has not taken it.
        for (const char *id : {"m1", "m2", "m3"})
            a.sendJson(chat(bob.id, QString::fromLatin1(id)));
        QVERIFY(a.sync());
        QStringList acked;
        for (const Json &ack : a.ofType("ack"))
            acked << QString::fromStdString(ack["payload"]["ids"][0].get<std::string>());
        QCOMPARE(acked, (QStringList{"m1", "m2"})); // the third was neither kept nor delivered
        RelayClient b;
        QVERIFY(b.join(*f, bob.token));
        QVERIFY(b.frames[2]["payload"] == (Json{{"count", 2}}));
    }

    // The ack frame written directly is the one the JSON library writes, for every kind of id.
    void ackFrameText_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("plain") << QStringLiteral("m1");
        QTest::newRow("uuid") << QStringLiteral("6f1c2a9e-0d4b-4c55-9a8e-2b7f3c1d5e60");
        // Space (0x20) and ~ (0x7e) are the first and last printable ASCII characters, and the
        // marks between them mean something in JSON but need no escape inside a string.
        QTest::newRow("printable edges") << QStringLiteral(" ~/{}:,");
        QTest::newRow("empty") << QString();
        QTest::newRow("quote") << QStringLiteral("a\"b");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("control") << QStringLiteral("a\x01\tb");
        QTest::newRow("delete") << QStringLiteral("a\x7f");
        QTest::newRow("non-ASCII") << QStringLiteral("é消息😀");
        // Half a surrogate pair has no UTF-8 form, so the conversion must replace it; both ways of
        // writing the frame have to come to the same result.
        QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xd800));
    }

    void ackFrameText()
    {
        QFETCH(QString, id);
        Json ids = Json::array();
        ids.push_back(id.toStdString());
        // Compares the text itself rather than parsed values, so member order, spacing and escapes
        // must match too.
        QCOMPARE(JsonUtil::ackFrame(id), JsonUtil::dumpQ(Json{{"type", "ack"}, {"payload", Json{{"ids", ids}}}}));
    }

    // Direct reads: rows in order while stepped, an early stop, another statement run from
    // inside the walk (a session that closes while its kept frames are sent records its
    // last-seen time), and a failing statement.
    void directReads()
    {
        QTemporaryDir dir;
        // Declared after the directory and therefore destroyed before it, so the directory is
        // removed last.
        ServerDatabase db;
        QString error;
        QVERIFY2(db.open(dir.filePath(QStringLiteral("direct.db")), &error), qPrintable(error));
        // The empty id in the middle checks that an empty text neither ends the walk nor drops its
        // row: it comes back as "2::" followed by the frame.
        for (const char *id : {"m1", "", "m3"}) {
            QVERIFY(db.run(QStringLiteral("INSERT INTO pending_frames (recipient_id, msg_id, frame, created_at) VALUES (?, ?, ?, ?)"),
                           {std::string_view("u1"), std::string_view(id), std::string_view("{\"t\":\"é\"}"), qint64(5)}));
        }
        // Shared by both walks below, so the second also checks that a statement already run to
        // its end starts again from the first row.
        static const ServerDatabase::Text sql(
            QStringLiteral("SELECT seq, msg_id, frame FROM pending_frames WHERE recipient_id = ? ORDER BY seq"));
        QStringList seen;
        QVERIFY(db.run(sql, {std::string_view("u1")}, [&](const ServerDatabase::Row &row) {
            seen << QString::number(row.integer(0)) + u':' + row.text(1) + u':' + row.text(2);
            // No user has this id, so nothing changes, but the statement still succeeds. Its
            // result is returned as the wish to go on: had the inner statement failed, the walk
            // would stop and rows would be missing from the list.
            return db.run(QStringLiteral("UPDATE users SET last_seen = ? WHERE id = ?"), {1, QStringLiteral("nobody")});
        }));
        QCOMPARE(seen, (QStringList{"1:m1:{\"t\":\"é\"}", "2::{\"t\":\"é\"}", "3:m3:{\"t\":\"é\"}"}));
        seen.clear();
        // Stopping early is not an error: run() must still report success although two rows were
        // left unread.
        QVERIFY(db.run(sql, {std::string_view("u1")}, [&](const ServerDatabase::Row &row) {
            seen << row.text(1);
            return false;
        }));
        QCOMPARE(seen, QStringList{"m1"});
        // A statement that cannot be prepared has to return false, which is how a caller tells it
        // from a query that found no rows.
        QVERIFY(!db.run(QStringLiteral("SELECT nothing FROM nowhere"), {}, [](const ServerDatabase::Row &) { return true; }));
    }

    void legacyClientsGetNoAck()
    {
        RelayClient a, b;
        QVERIFY(a.join(*f, alice.token));
        QVERIFY(b.join(*f, bob.token));
        a.sendJson(chat(bob.id, QStringLiteral("m1")));
        // The chat frame before it has already settled that this link gets no acks, so the hello
        // is not answered and the count below stays 0 for both types.
        a.sendJson(Json{{"type", "hello"}, {"payload", {{"features", {"ack"}}}}}); // too late
        QVERIFY(b.waitFor("chat-relay"));
        QVERIFY(a.sync());
        QCOMPARE(a.ofType("ack").size() + a.ofType("hello").size(), 0);
    }

private:
    // Owns the server of the current test. It is replaced in init() and by tests with their own
    // settings, and released in cleanup().
    std::unique_ptr<ServerFixture> f;
    // Ids and tokens belong to the server in the fixture at the time, so they must be assigned
    // anew whenever it is replaced.
    Account alice, bob, carol;
};

QTEST_MAIN(TstServerRelay)
#include "tst_server_relay.moc"
