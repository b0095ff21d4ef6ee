// The safety-number view's controller over real clients of an in-process server: both sides show
// the same number, the verified mark outlives a restart, and a changed key unverifies, changes
// the number and raises the notice until the view is opened.
#include "client_harness.h"

#include "screens/safety_number_controller.h"
#include "services/chat/peer_key_ledger.h"

#include <QSignalSpy>
#include <QtTest>

class TestSafetyController : public QObject
{
    Q_OBJECT

private slots:
    void sameNumberBothWaysAndAChangedKey();
};

void TestSafetyController::sameNumberBothWaysAndAChangedKey()
{
    TestServer server;
    QVERIFY(server.start());
    auto alice = std::make_unique<TestClient>(server.port());
    TestClient bob(server.port());
    QVERIFY(alice->registerAs(QStringLiteral("alice")));
    QVERIFY(bob.registerAs(QStringLiteral("bob")));
    QVERIFY(befriend(*alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));

    QString number;
    {
        SafetyNumberController aliceSees(alice->chat(), bob.id());
        SafetyNumberController bobSees(bob.chat(), alice->id());
        QTRY_COMPARE(aliceSees.number().size(), 60);
        QTRY_COMPARE(bobSees.number(), aliceSees.number());
        QCOMPARE(aliceSees.groups().size(), 12);
        QCOMPARE(aliceSees.peerName(), QStringLiteral("bob"));
        QVERIFY(!aliceSees.keyChanged());
        aliceSees.setVerified(true);
        QVERIFY(aliceSees.verified());
        number = aliceSees.number();
    }

    // Restarted, alice still holds bob verified, under the same number.
    alice = std::make_unique<TestClient>(*alice, server.port());
    QTRY_VERIFY(alice->auth().isLoggedIn());
    SafetyNumberController aliceSees(alice->chat(), bob.id());
    QTRY_COMPARE(aliceSees.number(), number);
    QVERIFY(aliceSees.verified());

    // Another key arrives for bob.
    QSignalSpy changed(&aliceSees, &SafetyNumberController::changed);
    alice->chat().peerKeys().observe(bob.id(), QStringLiteral("wKSXdhsXU3ntYzl8yYBUZVn6qEypy+7edzEXwxUItqw="));
    QVERIFY(!changed.isEmpty());
    QVERIFY(aliceSees.keyChanged());
    QVERIFY(!aliceSees.verified());
    QTRY_VERIFY(aliceSees.number().size() == 60 && aliceSees.number() != number);
    aliceSees.viewOpened();
    QVERIFY(!aliceSees.keyChanged());
}

QTEST_MAIN(TestSafetyController)
#include "tst_safety_controller.moc"
