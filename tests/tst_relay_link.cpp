#include "core/logging.h"
#include "core/manual_clock.h"
#include "services/chat/relay_frames.h"
#include "services/chat/relay_link.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <stdexcept>

using nlohmann::ordered_json;
using Phase = RelayLink::Phase;

namespace {

// The frame texts are compared with sent and received messages character by character, so key
// order and the absence of spaces matter.
const QString kPing = QStringLiteral(R"({"type":"ping"})");
const QString kPong = QStringLiteral(R"({"type":"pong"})");
const QString kHello = QStringLiteral(R"({"type":"hello","payload":{"features":["ack"]}})");
const QString kOnlineUsers = QStringLiteral(R"({"type":"online-users","payload":[]})");
const QString kThrottled = QStringLiteral("[WS] Connect throttled (too soon)");

// The link logs this line when it schedules a reconnect but counts the reconnect only when the
// timer fires, so the number is one more than reconnectAttempts() at that moment. The delays
// double from 3000 ms and stop at 30000: 3000, 6000, 12000, 24000, 30000.
QString reconnectLine(int number, qint64 delayMs)
{
    return QStringLiteral("[WS] Reconnect #%1 in %2ms").arg(number).arg(delayMs);
}

// Has no query part: the link appends the token itself, which tokenNeverReachesTheLog() checks
// through ScriptedPeer::query().
QString wsUrl(quint16 port)
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port);
}

// A loopback port with nothing listening on it: connections are refused at once.
quint16 unusedPort()
{
    // Asking for port 0 makes the system pick a free one. The probe closes when it goes out of
    // scope, so connections to that port are refused until a test lets the peer listen on it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The relay as each test scripts it: accepts WebSocket connections on 127.0.0.1, records what
// every connection receives, and answers "ping" and "hello" when told to.
class ScriptedPeer : public QObject
{
public:
    ScriptedPeer()
        : m_server(QStringLiteral("scripted relay"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] { accept(); });
    }

    // Port 0 takes any free port. Tests that start the peer late pass the port the link already
    // has as its endpoint.
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    QString url() const { return wsUrl(m_server.serverPort()); }
    // Closed sockets stay in the list, so this counts all connections accepted so far, and the
    // index of a connection never changes.
    int connections() const { return int(m_sockets.size()); }
    // value() yields an empty list for a connection that has not arrived yet, so a QTRY check may
    // ask before it exists.
    QStringList received(int connection) const { return m_received.value(connection); }
    QString query(int connection) const { return m_queries.value(connection); }
    // Speaks to the newest connection. last() needs a non-empty list, so a test must have a
    // connection before it calls this, dropLatest() or latestClosed().
    void send(const QString &text) { m_sockets.last()->sendTextMessage(text); }
    void dropLatest() { m_sockets.last()->close(); }
    bool latestClosed() const
    {
        return m_sockets.last()->state() == QAbstractSocket::UnconnectedState;
    }

    QStringList greeting; // sent to every new connection
    bool answerPing = false;
    QString helloAnswer; // sent when a "hello" frame arrives, unless empty

private:
    void accept()
    {
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            // The peer becomes the owner, so the sockets live as long as the lists that point to
            // them are in use.
            socket->setParent(this);
            // The three lists grow together, so one index selects the same connection in each. The
            // handler captures it by value, and a late message from an older connection still
            // lands in that connection's own list.
            const int index = int(m_sockets.size());
            m_sockets.append(socket);
            m_received.append(QStringList());
            m_queries.append(socket->requestUrl().query());
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                             [this, socket, index](const QString &text) {
                                 m_received[index].append(text);
                                 if (answerPing && text == kPing)
                                     socket->sendTextMessage(kPong);
                                 if (!helloAnswer.isEmpty() && text.contains(QLatin1String("\"hello\"")))
                                     socket->sendTextMessage(helloAnswer);
                             });
            // Any of these texts counts as a first frame for the link, so a greeting is enough to
            // take it from Open to Connected without a ping.
            for (const QString &text : std::as_const(greeting))
                socket->sendTextMessage(text);
        }
    }

    QWebSocketServer m_server;
    QList<QWebSocket *> m_sockets;
    QList<QStringList> m_received;
    QStringList m_queries;
};

// A link on a manual clock, a scripted peer, and what the link hands to its owner.
struct Rig
{
    // Members are built in this order and destroyed in reverse. The clock must precede the link,
    // which is constructed from it, and the spies must follow the link they watch.
    LogCapture log;
    ManualClock clock;
    ScriptedPeer peer;
    RelayLink link{clock, clock};
    QStringList handled; // the "type" of every frame handed to the owner
    QSignalSpy changed{&link, &RelayLink::connectedChanged};
    QSignalSpy firstFrames{&link, &RelayLink::firstFrameArrived};

    Rig()
    {
        link.setFrameHandler([this](const ordered_json &frame) {
            const QString type = QString::fromStdString(frame.at("type").get<std::string>());
            // Recorded before the type is acted on, so a frame whose handling throws or closes the
            // link still appears in the list.
            handled << type;
            if (type == QLatin1String("boom"))
                throw std::runtime_error("handler failed");
            // Closes the link from inside its own frame handler, while later frames of the same
            // message may still be waiting.
            if (type == QLatin1String("stop"))
                link.disconnect();
        });
    }

    // Points the link at the listening peer.
    bool listen()
    {
        if (!peer.listen())
            return false;
        link.setEndpoint(peer.url(), QStringLiteral("tok-1"));
        return true;
    }

    // Points the link at the listening peer, connects and waits until the socket is open.
    bool openLink()
    {
        if (!listen())
            return false;
        // Open means only that the socket is up; isConnected() stays false until a frame arrives.
        // The wait moves no manual time, so on return the link is still at 0 ms and its probe, due
        // at 1000 ms, has not fired.
        link.connect();
        return QTest::qWaitFor([this] { return link.phase() == Phase::Open; });
    }

    QStringList wsLines() const { return log.linesStartingWith(QStringLiteral("[WS]")); }
};

} // namespace

class TstRelayLink : public QObject
{
    Q_OBJECT

private slots:
    // Timeline: the attempt at 0 s is refused, the reconnect at 3 s is throttled, and the next
    // one, 6 s later, opens the socket at 9 s.
    void refusedConnectionIsRetriedAfterTheThrottle()
    {
        Rig rig;
        const quint16 port = unusedPort();
        rig.link.setEndpoint(wsUrl(port), QStringLiteral("tok-1"));
        rig.link.connect();
        QCOMPARE(rig.link.phase(), Phase::Opening);
        QTRY_COMPARE(rig.wsLines(), QStringList{reconnectLine(1, 3000)});
        QCOMPARE(rig.link.phase(), Phase::Offline);

        // 3 s after the attempt the reconnect is throttled; the next step is scheduled anyway.
        rig.clock.advance(3000);
        QCOMPARE(rig.wsLines(), (QStringList{reconnectLine(1, 3000), kThrottled, reconnectLine(2, 6000)}));
        // The throttled reconnect counts as an attempt although no socket was opened, which is why
        // the next delay is already 6000 ms.
        QCOMPARE(rig.link.reconnectAttempts(), 1);

        rig.peer.greeting = {kOnlineUsers};
        QVERIFY(rig.peer.listen(port));
        // One millisecond short of the delay nothing may happen; the single step after it fires
        // the timer.
        rig.clock.advance(5999);
        QCOMPARE(rig.link.phase(), Phase::Offline);
        rig.clock.advance(1);
        QCOMPARE(rig.link.reconnectAttempts(), 2);
        QCOMPARE(rig.link.phase(), Phase::Opening);
        QTRY_VERIFY(rig.link.isConnected());
        QCOMPARE(rig.handled, QStringList{QStringLiteral("online-users")});
        QCOMPARE(rig.changed.count(), 1);
        QCOMPARE(rig.wsLines().size(), 3);
    }

    // A send while offline returns false and replaces the pending reconnect with a fresh one of
    // the same number. The first timer was due at 3 s; the send at 2 s moves it to 5 s.
    void sendWhileOfflineRestartsTheReconnectTimer()
    {
        Rig rig;
        rig.link.setEndpoint(wsUrl(unusedPort()), QStringLiteral("tok-1"));
        rig.link.connect();
        QTRY_COMPARE(rig.wsLines(), QStringList{reconnectLine(1, 3000)});

        rig.clock.advance(2000);
        QVERIFY(!rig.link.send({{"type", "typing"}, {"to", "u2"}}));
        QCOMPARE(rig.wsLines(), (QStringList{reconnectLine(1, 3000), reconnectLine(1, 3000)}));
        rig.clock.advance(2999);
        // At 4999 ms the count is still 0, which proves that the timer due at 3000 ms was dropped
        // and not merely joined by a second one.
        QCOMPARE(rig.link.reconnectAttempts(), 0);
        rig.clock.advance(1); // 5 s after the attempt: past the throttle
        QCOMPARE(rig.link.reconnectAttempts(), 1);
        QCOMPARE(rig.link.phase(), Phase::Opening);
        QTRY_COMPARE(rig.wsLines().last(), reconnectLine(2, 6000));
        // The link never received a frame, so the owner hears of no change, however many attempts
        // fail.
        QCOMPARE(rig.changed.count(), 0);
    }

    // An open socket is not enough for send(): until the first frame arrives it returns false and
    // schedules a reconnect, and the frame is dropped, not queued. That is why the peer later
    // receives the frame once, from the second send.
    void framesBeforeTheFirstFrameAreRefused()
    {
        Rig rig;
        QVERIFY(rig.openLink());

        const ordered_json frame{{"type", "chat-relay"}, {"to", "u2"}, {"payload", "E2E:abc"}};
        QVERIFY(!rig.link.send(frame));
        QCOMPARE(rig.wsLines(), QStringList{reconnectLine(1, 3000)});
        QCOMPARE(rig.link.phase(), Phase::Open); // the socket stays open

        rig.peer.send(kOnlineUsers);
        QTRY_VERIFY(rig.link.isConnected());
        QVERIFY(rig.link.send(frame));
        QTRY_COMPARE(rig.peer.received(0),
                     QStringList{QStringLiteral(R"({"type":"chat-relay","to":"u2","payload":"E2E:abc"})")});

        // The reconnect scheduled by the refused frame finds the link connected.
        rig.clock.advance(3000);
        // The timer still adds to the count when it fires, but opens no second socket; the peer's
        // connection count at the end confirms this.
        QCOMPARE(rig.link.reconnectAttempts(), 1);
        QCOMPARE(rig.link.phase(), Phase::Connected);
        QCOMPARE(rig.wsLines().size(), 1);

        // 30 s of connection make it stable.
        rig.clock.advance(26999);
        QCOMPARE(rig.link.reconnectAttempts(), 1);
        rig.clock.advance(1);
        QCOMPARE(rig.link.reconnectAttempts(), 0);
        QCOMPARE(rig.peer.connections(), 1);
    }

    // A peer that says nothing by itself is pinged 1000 ms after connect(), and its pong serves as
    // the first frame. The pong also reaches the owner like any other frame.
    void probeConnectsOnPongAndHeartbeatPings()
    {
        Rig rig;
        rig.peer.answerPing = true;
        QVERIFY(rig.openLink());
        rig.clock.advance(999);
        QCOMPARE(rig.peer.received(0), QStringList());

        rig.clock.advance(1);
        QTRY_VERIFY(rig.link.isConnected());
        QCOMPARE(rig.handled, QStringList{QStringLiteral("pong")});
        QCOMPARE(rig.peer.received(0), QStringList{kPing});
        QCOMPARE(rig.changed.count(), 1);
        QCOMPARE(rig.firstFrames.count(), 1);

        rig.clock.advance(14000); // the heartbeat, 15 s after connect
        QTRY_COMPARE(rig.handled.size(), 2);
        QCOMPARE(rig.peer.received(0), (QStringList{kPing, kPing}));
        // firstFrameArrived belongs to the first frame of a connection; the second pong must not
        // raise it again.
        QCOMPARE(rig.firstFrames.count(), 1);
    }

    // The heartbeat ticks every 15 s from connect and gives up when more than 90 whole seconds
    // have passed since the last frame. With a frame at 0 the tick at 90 s sees exactly 90 and
    // goes on, so the one at 105 s gives up.
    void silenceForcesAReconnect_data()
    {
        QTest::addColumn<qint64>("frameAtMs");    // the only frame, after connect
        QTest::addColumn<qint64>("detectedAtMs"); // the heartbeat tick that gives up
        QTest::newRow("frame at once: 105 s") << qint64(0) << qint64(105000);
        QTest::newRow("91 whole seconds") << qint64(14000) << qint64(105000);
        // At the 105 s tick the silence is 105000 - 14001 = 90999 ms, which is cut to 90 seconds
        // and tolerated, so detection moves to the tick at 120 s.
        QTest::newRow("90.999 s is 90 whole seconds") << qint64(14001) << qint64(120000);
    }
    void silenceForcesAReconnect()
    {
        QFETCH(qint64, frameAtMs);
        QFETCH(qint64, detectedAtMs);
        Rig rig;
        QVERIFY(rig.openLink());
        rig.clock.advance(frameAtMs);
        rig.peer.send(QStringLiteral(R"({"type":"presence","payload":{}})"));
        // The frame must be processed before the clock moves on, or its arrival would be stamped
        // with a later time.
        QTRY_VERIFY(rig.link.isConnected());

        // Stops one millisecond before the expected tick, so an earlier timeout would show here.
        rig.clock.advance(detectedAtMs - frameAtMs - 1);
        QVERIFY(rig.link.isConnected());
        QCOMPARE(rig.wsLines(), QStringList());
        rig.clock.advance(1);
        QCOMPARE(rig.wsLines(), (QStringList{QStringLiteral("[WS] Heartbeat timeout — forcing reconnect"),
                                             reconnectLine(1, 3000)}));
        QVERIFY(!rig.link.isConnected());
        QCOMPARE(rig.link.phase(), Phase::Offline);
        // One change for connecting and one for the forced loss; unlike disconnect(), a timeout is
        // announced to the owner.
        QCOMPARE(rig.changed.count(), 2);
        QTRY_VERIFY(rig.peer.latestClosed());
        // The probe and every tick before the last one pinged the silent peer.
        QCOMPARE(rig.peer.received(0).count(kPing), int(detectedAtMs / 15000));

        rig.clock.advance(3000);
        QTRY_COMPARE(rig.peer.connections(), 2);
        QVERIFY(!rig.log.contains(kThrottled));
    }

    // Runs through the whole backoff against a closed port. Each round waits for the log line of
    // that reconnect before moving the clock, because the refusal arrives through the event loop
    // and the timer does not exist until then.
    void reconnectionGivesUpAfterTenAttempts()
    {
        Rig rig;
        const quint16 port = unusedPort();
        rig.link.setEndpoint(wsUrl(port), QStringLiteral("tok-1"));
        rig.link.connect();
        const QList<qint64> delays{3000, 6000, 12000, 24000, 30000, 30000, 30000, 30000, 30000, 30000};
        for (int n = 1; n <= 10; ++n) {
            const QString line = reconnectLine(n, delays[n - 1]);
            QTRY_VERIFY2(rig.log.count(line) == 1, qPrintable(line));
            QTRY_COMPARE(rig.link.phase(), Phase::Offline);
            rig.clock.advance(delays[n - 1]);
        }
        QCOMPARE(rig.link.reconnectAttempts(), 10);
        QTRY_COMPARE(rig.link.phase(), Phase::Offline); // the tenth reconnect was refused too
        rig.clock.advance(600000);
        QCOMPARE(rig.log.linesStartingWith(QStringLiteral("[WS] Reconnect #")).size(), 10);
        // Only the first delay, 3000 ms, is shorter than the 5 s throttle; from 6000 ms on each
        // reconnect really tries the port.
        QCOMPARE(rig.log.count(kThrottled), 1);
        QCOMPARE(rig.clock.activeTimers(), 0);

        // Only a connect from outside tries again; a stable connection resets the count.
        rig.peer.greeting = {kOnlineUsers};
        QVERIFY(rig.peer.listen(port));
        rig.link.connect();
        QTRY_VERIFY(rig.link.isConnected());
        rig.clock.advance(29999);
        // The outside connect does not clear the count by itself; it stays at 10 until the
        // connection has lasted 30 s.
        QCOMPARE(rig.link.reconnectAttempts(), 10);
        rig.clock.advance(1);
        QCOMPARE(rig.link.reconnectAttempts(), 0);
    }

    // The reconnect left pending by the refused send must die with the others, or it would open a
    // new socket after the owner asked to be offline.
    void disconnectIsSilentAndStopsEveryTimer()
    {
        Rig rig;
        rig.peer.answerPing = true;
        QVERIFY(rig.openLink());
        QVERIFY(!rig.link.send({{"type", "typing"}, {"to", "u2"}})); // a reconnect is pending
        rig.clock.advance(1000);
        QTRY_VERIFY(rig.link.isConnected());

        rig.link.disconnect();
        QVERIFY(!rig.link.isConnected());
        QCOMPARE(rig.link.phase(), Phase::Offline);
        // The one change is the earlier connect: a disconnect() asked for by the owner is not
        // signalled back.
        QCOMPARE(rig.changed.count(), 1);
        QCOMPARE(rig.clock.activeTimers(), 0);
        QTRY_VERIFY(rig.peer.latestClosed());
        const QStringList before = rig.wsLines();
        rig.clock.advance(300000);
        QCOMPARE(rig.wsLines(), before);
        QCOMPARE(rig.peer.connections(), 1);
    }

    // The time since the last attempt is counted in whole seconds and 4 or fewer are refused: 4999
    // ms gives 4, 5000 ms gives 5. resetForLogin() lifts the limit even at 0 ms.
    void connectIsThrottledForFourWholeSeconds_data()
    {
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<bool>("newLogin");
        QTest::addColumn<bool>("throttled");
        QTest::newRow("4.999 s") << qint64(4999) << false << true;
        QTest::newRow("5 s") << qint64(5000) << false << false;
        QTest::newRow("new login") << qint64(0) << true << false;
    }
    void connectIsThrottledForFourWholeSeconds()
    {
        QFETCH(qint64, afterMs);
        QFETCH(bool, newLogin);
        QFETCH(bool, throttled);
        Rig rig;
        QVERIFY(rig.openLink());

        // Disconnecting does not clear the throttle, which still runs from the connect() inside
        // openLink() at 0 ms.
        rig.link.disconnect();
        rig.clock.advance(afterMs);
        if (newLogin)
            rig.link.resetForLogin();
        rig.link.connect();
        QCOMPARE(rig.log.count(kThrottled), throttled ? 1 : 0);
        QCOMPARE(rig.link.phase(), throttled ? Phase::Offline : Phase::Opening);
        QCOMPARE(rig.clock.activeTimers() > 0, !throttled); // a refused connect schedules nothing
        if (!throttled)
            QTRY_COMPARE(rig.peer.connections(), 2);
    }

    // One WebSocket message may carry several frames, one per line. The rows show that blank lines
    // are skipped, that the first bad frame ends the message while earlier ones stay handled, and
    // that any message, even a bad or blank one, makes the link connected.
    void messagesSplitIntoFrames_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("handled");
        QTest::addColumn<QString>("error"); // the start of the one parse error logged, if any
        QTest::addColumn<bool>("connected");
        const QString parseError = QStringLiteral("[WS] Parse error: ");
        QTest::newRow("blank line between two frames")
            << R"({"type":"a"})" "\n\n  \t\n" R"({"type":"b"})" << QStringList{"a", "b"} << QString() << true;
        QTest::newRow("CRLF separators")
            << R"({"type":"a"})" "\r\n" R"({"type":"b"})" "\r\n" << QStringList{"a", "b"} << QString() << true;
        QTest::newRow("unknown type still counts as life")
            << R"({"type":"no-such-type"})" << QStringList{"no-such-type"} << QString() << true;
        QTest::newRow("blank message still counts as life")
            << "\n \n" << QStringList() << QString() << true;
        QTest::newRow("null and text senders")
            << R"({"type":"a","from":null})" "\n" R"({"type":"b","from":"u1"})" << QStringList{"a", "b"}
            << QString() << true;
        // The first line is an unclosed string, so the valid frame after it is dropped as well.
        QTest::newRow("invalid JSON drops the rest")
            << "{\"text\":\"private words\n{\"type\":\"b\"}" << QStringList()
            << parseError + "[json.exception.parse_error" << true;
        QTest::newRow("not an object")
            << R"({"type":"a"})" "\n[1,2]\n" R"({"type":"c"})" << QStringList{"a"}
            << parseError + "frame is not a JSON object" << true;
        QTest::newRow("type not a text")
            << R"({"type":7})" "\n" R"({"type":"c"})" << QStringList() << parseError + "frame has no text \"type\""
            << true;
        // The check of "from" comes before the handler, so the frame is not handed over at all.
        QTest::newRow("sender not a text")
            << R"({"type":"a","from":5})" << QStringList() << parseError + "frame has a \"from\"" << true;
        QTest::newRow("handler failure")
            << R"({"type":"a"})" "\n" R"({"type":"boom"})" "\n" R"({"type":"c"})" << QStringList{"a", "boom"}
            << parseError + "handler failed" << true;
        // Frames left in the message are discarded once the handler has disconnected, and this is
        // not logged as an error.
        QTest::newRow("handler closes the link")
            << R"({"type":"a"})" "\n" R"({"type":"stop"})" "\n" R"({"type":"c"})" << QStringList{"a", "stop"}
            << QString() << false;
    }
    void messagesSplitIntoFrames()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, handled);
        QFETCH(QString, error);
        QFETCH(bool, connected);
        Rig rig;
        QVERIFY(rig.openLink());
        rig.peer.send(message);
        // Holds in the "stop" row too: connecting is signalled before the frames are handled, and
        // the disconnect() inside the handler adds no second signal.
        QTRY_COMPARE(rig.changed.count(), 1);

        QCOMPARE(rig.handled, handled);
        QCOMPARE(rig.link.isConnected(), connected);
        const QStringList errors = rig.log.linesStartingWith(QStringLiteral("[WS] Parse error: "));
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
        if (!error.isEmpty()) {
            QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
            // A JSON parser's message may quote the text it last read, which could be part of a
            // private message.
            QVERIFY2(!errors.first().contains(QLatin1String("private")), "the input is not echoed");
        }
    }

    // The hello goes out before anything else on each socket, and serverAcks() turns true only
    // when the answer lists "ack" among its features.
    void helloIsWrittenFirstOnEveryConnection_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("acks");
        // Here the payload is a string that itself holds JSON, so the link has to parse it a
        // second time to find the features.
        const std::string helloWithTextPayload =
            ordered_json{{"type", "hello"}, {"payload", R"({"features":["ack"]})"}}.dump();
        QTest::newRow("ack as an object") << kHello << true;
        QTest::newRow("ack as JSON text") << QString::fromStdString(helloWithTextPayload) << true;
        QTest::newRow("other features") << R"({"type":"hello","payload":{"features":["zip"]}})" << false;
        QTest::newRow("no answer") << QString() << false;
    }
    void helloIsWrittenFirstOnEveryConnection()
    {
        QFETCH(QString, answer);
        QFETCH(bool, acks);
        Rig rig;
        rig.peer.helloAnswer = answer;
        // Without a hello answer something else must supply the first frame, or the link would
        // stay Open.
        if (answer.isEmpty())
            rig.peer.greeting = {kOnlineUsers};
        QVERIFY(rig.listen());
        // Set before connect(). openLink() is not used, because the clock has to move while the
        // phase is still Opening.
        rig.link.setHelloFrame(ordered_json::parse(kHello.toStdString()));
        rig.link.connect();
        QCOMPARE(rig.link.phase(), Phase::Opening);
        rig.clock.advance(1000); // the probe fires before the socket is open: it waits for the hello
        QTRY_VERIFY(rig.link.isConnected());
        QTRY_COMPARE(rig.peer.received(0), (QStringList{kHello, kPing}));
        QCOMPARE(rig.link.serverAcks(), acks);
        QCOMPARE(rig.handled.first(), answer.isEmpty() ? QStringLiteral("online-users") : QStringLiteral("hello"));

        // A new connection says hello again and starts without acknowledgements.
        rig.peer.helloAnswer.clear();
        rig.peer.greeting = {kOnlineUsers};
        // The clock is now at 6 s. The drop schedules a reconnect 3 s later, at 9 s, well past the
        // throttle.
        rig.clock.advance(5000);
        rig.peer.dropLatest();
        QTRY_COMPARE(rig.link.phase(), Phase::Offline);
        QCOMPARE(rig.link.serverAcks(), acks); // kept until the next connection starts
        rig.clock.advance(3000);
        // No event loop has run since the timer fired, so it is the start of the attempt that
        // clears the flag, not a frame from the peer.
        QVERIFY(!rig.link.serverAcks());
        QTRY_VERIFY(rig.link.isConnected());
        QVERIFY(!rig.link.serverAcks());
        QTRY_COMPARE(rig.peer.received(1).value(0), kHello);
    }

    // The confirmation frame written by hand reads as the value frame() would build, for ids
    // that need escaping too.
    void receivedTextIsTheFrame_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << QStringList();
        QTest::newRow("uuids") << QStringList{QStringLiteral("7f1c0a52-98d3-4c55-9a3f-0b6f1f2f3e4d"), QStringLiteral("m2")};
        QTest::newRow("quote and backslash") << QStringList{QStringLiteral("a\"b"), QStringLiteral("c\\d")};
        // Control characters have to be escaped as JSON requires, while dump() by default writes
        // non-ASCII text unescaped as UTF-8.
        QTest::newRow("control and non-ASCII") << QStringList{QStringLiteral("x\ny\x01"), QStringLiteral("消息-é")};
        QTest::newRow("empty and DEL") << QStringList{QString(), QStringLiteral("\x7f")};
    }
    void receivedTextIsTheFrame()
    {
        QFETCH(QStringList, ids);
        ordered_json expected;
        expected["type"] = "received";
        // Set explicitly so that an empty id list gives [] and not null.
        expected["payload"]["ids"] = ordered_json::array();
        for (const QString &id : ids)
            expected["payload"]["ids"].push_back(id.toStdString());
        QCOMPARE(relay::receivedText(ids).toStdString(), expected.dump());
    }

    void tokenNeverReachesTheLog_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("hex") << QStringLiteral("0123456789abcdef0123456789abcdef");
        // Percent-encoding would alter the characters +, / and =, so this row shows that the peer
        // gets the token unchanged.
        QTest::newRow("base64, appended as it is") << QStringLiteral("a+b/c9==");
    }
    void tokenNeverReachesTheLog()
    {
        QFETCH(QString, token);
        QStringList qtMessages;
        // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
        // reaches the list through this static pointer.
        static QStringList *sink = nullptr;
        sink = &qtMessages;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { sink->append(text); });

        Rig rig;
        const quint16 port = unusedPort();
        rig.link.setEndpoint(wsUrl(port), token);
        rig.link.connect(); // refused
        QTRY_COMPARE(rig.wsLines().size(), 1);
        QVERIFY(rig.peer.listen(port));
        rig.clock.advance(9000); // throttled at 3 s, connects at 9 s
        QTRY_COMPARE(rig.peer.connections(), 1);
        QCOMPARE(rig.peer.query(0), QStringLiteral("token=") + token);
        // Not JSON, so it adds a parse error to the log, yet it still counts as the first frame.
        rig.peer.send(QStringLiteral("nope"));
        QTRY_VERIFY(rig.link.isConnected());
        rig.peer.dropLatest();
        QTRY_COMPARE(rig.link.phase(), Phase::Offline);
        QVERIFY(!rig.link.send({{"type", "typing"}, {"to", "u2"}}));
        // Two reconnects were counted at 3 s and 9 s, so the next is number 3. The drop scheduled
        // it and the refused send schedules it again.
        QCOMPARE(rig.wsLines().last(), reconnectLine(3, 12000));
        rig.clock.advance(12000);
        QTRY_COMPARE(rig.peer.connections(), 2);

        qInstallMessageHandler(previous);
        sink = nullptr;
        // Guards against an empty search: reconnect 1, the throttle, reconnect 2, the parse error
        // and reconnect 3 twice make six lines.
        QVERIFY(rig.log.lines().size() >= 6);
        for (const QString &line : rig.log.lines() + qtMessages)
            QVERIFY2(!line.contains(token), qPrintable(line));
    }
};

// Creates a QCoreApplication, whose event loop the sockets and QTRY waits need, without any GUI.
// The moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstRelayLink)
#include "tst_relay_link.moc"
