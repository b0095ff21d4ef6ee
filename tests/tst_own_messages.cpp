// An own message against the real server in-process: its row is kept before its frame leaves,
// so that a client that dies at any moment has every message the server took in its history
// (and sends again, from the row, what the server did not confirm).
#include "client_harness.h"

#include "services/storage/database_service.h"
#include "services/storage/database_worker.h"

#include <QSemaphore>
#include <QtTest>

namespace {

OutgoingMessage text(const QString &to, const QString &content)
{
    OutgoingMessage m;
    m.to = to;
    m.content = content;
    return m;
}

const ChatMessage *findMessage(const QList<ChatMessage> &messages, const QString &content)
{
    const auto it = std::find_if(messages.cbegin(), messages.cend(),
                                 [&](const ChatMessage &m) { return m.content == content; });
    return it == messages.cend() ? nullptr : &*it;
}

} // namespace

class TstOwnMessages : public QObject
{
    Q_OBJECT

private slots:
    // While the sender's database is busy the message waits in the client: nothing of it
    // reaches the server (a typing notice written after it overtakes it), and it is not
    // "sent". Once its row is written it goes, and the server's ack makes it "sent".
    void frameLeavesOnlyOnceTheRowIsStored()
    {
        TestServer server;
        TestClient alice(server.port()), bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));

        // The database worker is held until the gate opens.
        QSemaphore gate;
        TaskProbe<int> held(alice.chat().database().worker().submit<int>(DatabaseWorker::Access::Write,
                                                                         [&](SqlConnection &) {
                                                                             gate.acquire();
                                                                             return 0;
                                                                         }));
        const QString content = QStringLiteral("kept before it leaves");
        TaskProbe<ChatMessage> sent(alice.chat().postMessage(text(bob.id(), content)));
        alice.chat().sendTyping(bob.id());
        const bool typingSeen = waitFor([&] { return bob.chat().isTyping(alice.id()); });
        const bool bobHadIt = findMessage(bob.chat().getMessages(alice.id()), content) != nullptr;
        const ChatMessage *own = findMessage(alice.chat().getMessages(bob.id()), content);
        const MessageStatus statusThen = own ? own->status : MessageStatus::failed;
        gate.release(); // before any check can end the test with the worker held
        QVERIFY(typingSeen);
        QVERIFY2(!bobHadIt, "the frame left before its row was stored");
        QCOMPARE(statusThen, MessageStatus::sending);

        QVERIFY(waitFor([&] { return sent.done() && held.done(); }));
        QVERIFY(waitFor([&] { return findMessage(bob.chat().getMessages(alice.id()), content) != nullptr; }));
        QVERIFY(waitFor([&] {
            const ChatMessage *m = findMessage(alice.chat().getMessages(bob.id()), content);
            return m && m->status == MessageStatus::sent;
        }));
        const QList<ChatMessage> stored = await(alice.chat().database().getMessages(bob.id(), alice.id()));
        const ChatMessage *row = findMessage(stored, content);
        QVERIFY(row);
        QCOMPARE(row->status, MessageStatus::sent);
    }
};

QTEST_GUILESS_MAIN(TstOwnMessages)
#include "tst_own_messages.moc"
