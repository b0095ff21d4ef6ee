// LeanTcpSocket: the server's connection that gathers its writes itself while Qt's buffer is
// empty. What is written must arrive whole and in order, also when the socket is closed right
// after writing and when the kernel refuses part of a burst.
#include "lean_tcp_socket.h"
#include "event_dispatcher_choice.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {
// Accepts one connection into a LeanTcpSocket, as the server's listener does.
class LeanServer : public QTcpServer
{
public:
    std::unique_ptr<LeanTcpSocket> socket;

protected:
    void incomingConnection(qintptr handle) override
    {
        socket = std::make_unique<LeanTcpSocket>();
        socket->setSocketDescriptor(handle);
    }
};

QByteArray pattern(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char('a' + i % 26);
    return out;
}
} // namespace

class TestLeanTcpSocket : public QObject
{
    Q_OBJECT

public:
    static void initMain() { installTestEventDispatcher(); }

private slots:
    void deliversWhatWasWritten_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QString>("then");
        const QList<QByteArray> small{"GET", " reply", "\r\n"};
        // Far more than the kernel takes at once while the client does not read yet.
        const QList<QByteArray> burst{pattern(8 * 1024 * 1024), "tail-1", "tail-2"};
        QTest::newRow("small, left open") << small << "nothing";
        QTest::newRow("small, then disconnectFromHost") << small << "disconnect";
        QTest::newRow("small, then close") << small << "close";
        QTest::newRow("burst, left open") << burst << "nothing";
        QTest::newRow("burst, then disconnectFromHost") << burst << "disconnect";
    }

    void deliversWhatWasWritten()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QString, then);
        LeanServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY(server.socket && client.state() == QAbstractSocket::ConnectedState);

        QByteArray expected;
        for (const QByteArray &w : writes) {
            QCOMPARE(server.socket->write(w), w.size());
            expected += w;
        }
        // Gathered bytes count as waiting, as Qt's own buffer does.
        QVERIFY(server.socket->bytesToWrite() > 0);
        if (then == u"disconnect")
            server.socket->disconnectFromHost();
        else if (then == u"close")
            server.socket->close();

        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= expected.size(), 20'000);
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
        if (then != u"nothing")
            QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        else
            QTRY_COMPARE(server.socket->bytesToWrite(), 0);
    }

    // While Qt's buffer holds a backlog, later writes queue behind it even when the kernel has
    // room again by then.
    void writesAfterABacklogFollowIt()
    {
        LeanServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY(server.socket && client.state() == QAbstractSocket::ConnectedState);
        const QByteArray burst = pattern(16 * 1024 * 1024);
        server.socket->write(burst);
        QByteArray received;
        QTRY_VERIFY((received += client.readAll()).size() >= 1024 * 1024);
        QVERIFY(server.socket->bytesToWrite() > 0); // the backlog is still there
        server.socket->write("tail");
        QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() >= burst.size() + 4, 20'000);
        QVERIFY(received == burst + "tail");
    }

    // The hand-over hook (which lets the connection's request gate go) runs only once nothing
    // reads the socket any more, as after the HTTP server's WebSocket upgrade.
    void handedOverOnlyWhenNothingReads_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("every signal, as the upgrade does") << "all" << true;
        QTest::newRow("one receiver's signals, the gate still reads") << "receiver" << false;
        QTest::newRow("one receiver's readyRead") << "readyRead" << false;
    }

    void handedOverOnlyWhenNothingReads()
    {
        QFETCH(QString, how);
        QFETCH(bool, handedOver);
        LeanTcpSocket socket;
        QObject gate;
        QObject httpServer;
        connect(&socket, &QIODevice::readyRead, &gate, [] {});
        connect(&socket, &QIODevice::readyRead, &httpServer, [] {});
        connect(&socket, &QIODevice::bytesWritten, &httpServer, [] {});
        int calls = 0;
        socket.setOnHandedOver([&calls] { ++calls; });
        if (how == u"all")
            socket.disconnect();
        else if (how == u"receiver")
            QObject::disconnect(&socket, nullptr, &httpServer, nullptr);
        else
            QObject::disconnect(&socket, &QIODevice::readyRead, &httpServer, nullptr);
        QCOMPARE(calls, handedOver ? 1 : 0);
    }

    // An aborted socket drops what it gathered and sends nothing afterwards.
    void abortDropsGathered()
    {
        LeanServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_VERIFY(server.socket && client.state() == QAbstractSocket::ConnectedState);
        server.socket->write("never sent");
        server.socket->abort();
        QCOMPARE(server.socket->bytesToWrite(), 0);
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client.readAll(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestLeanTcpSocket)
#include "tst_lean_tcp_socket.moc"
