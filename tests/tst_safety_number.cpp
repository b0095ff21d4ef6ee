// Safety numbers: the derivation against vectors computed apart (tests/fixtures/safety_numbers.py,
// its output in tests/fixtures/safety_numbers.txt), and the ledger of keys seen per contact.
#include "services/chat/peer_key_ledger.h"
#include "services/crypto/safety_number.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace oskel::crypto;

namespace {

// The fixture's users: a key is SHA-256 of its seed.
SafetyIdentity user(const char *id, const char *keySeed)
{
    // The 32-byte digest stands in for a public key, so the script that computes the vectors can
    // build the same input from the seed alone.
    return {QString::fromUtf8(id), QCryptographicHash::hash(keySeed, QCryptographicHash::Sha256)};
}

const SafetyIdentity kAlice = user("5f0c1a2e-6d1b-4c8e-9a51-0b7d3c2e4f10", "alice");
const SafetyIdentity kBob = user("b0b00000-0000-4000-8000-000000000001", "bob");
// Shares its id with kBob and differs only in the key, so any difference in the number comes from
// the key.
const SafetyIdentity kBobSwapped = user("b0b00000-0000-4000-8000-000000000001", "mallory");
// The non-ASCII id makes its vector depend on how an id is turned into bytes.
const SafetyIdentity kZeroKey{QStringLiteral("用户-7"), QByteArray(32, '\0')};

const QString kKeyA = QStringLiteral("K9gGyX8OAK8aH8Myj6djqSaXI8jbj6xPk69x2xhtbpA=");
const QString kKeyB = QStringLiteral("gbY32PzSxtpjWeaWMROhFw3nleS3JbhNHgtM/Z7FjOk=");

} // namespace

// Lets SafetyIdentity be stored in a QVariant, which the data columns and QFETCH in vectors() rely
// on.
Q_DECLARE_METATYPE(SafetyIdentity)

class TestSafetyNumber : public QObject
{
    Q_OBJECT

private slots:
    void vectors_data();
    void vectors();
    void changesWithEitherKeyOrId();
    void groupsOfFive();
    void ledger_data();
    void ledger();
    void ledgerKeepsKeysAcrossRunsPerAccount();
};

// Each number is two runs of 30 digits, one per user. The run 615289...095418 is in every row and
// belongs to alice. In these rows the smaller run stands first: bob's 085155... precedes it, the
// swapped key's 678886... follows it.
void TestSafetyNumber::vectors_data()
{
    QTest::addColumn<SafetyIdentity>("a");
    QTest::addColumn<SafetyIdentity>("b");
    QTest::addColumn<QString>("expected");
    QTest::newRow("alice|bob") << kAlice << kBob
                               << "085155379918240554021214572766615289898873159807779061095418";
    QTest::newRow("alice|bob-swapped") << kAlice << kBobSwapped
                                       << "615289898873159807779061095418678886859811241066532050874214";
    QTest::newRow("alice|zero-key, non-ASCII id") << kAlice << kZeroKey
                                                  << "108593668887905635467974990944615289898873159807779061095418";
}

void TestSafetyNumber::vectors()
{
    QFETCH(SafetyIdentity, a);
    QFETCH(SafetyIdentity, b);
    QFETCH(QString, expected);
    QCOMPARE(safetyNumber(a, b), expected);
    QCOMPARE(safetyNumber(b, a), expected); // each side sees the same number
}

// Changes one input at a time: bob's key, then alice's key under her own id, then bob's id with
// his key kept.
void TestSafetyNumber::changesWithEitherKeyOrId()
{
    const QString number = safetyNumber(kAlice, kBob);
    QVERIFY(safetyNumber(kAlice, kBobSwapped) != number);
    QVERIFY(safetyNumber({kAlice.userId, kBob.publicKey}, kBob) != number);
    QVERIFY(safetyNumber(kAlice, {kBob.userId + u'x', kBob.publicKey}) != number);
}

void TestSafetyNumber::groupsOfFive()
{
    // 60 digits in groups of five make 12. The first group keeps its leading zero, so the number
    // has to be handled as text.
    const QStringList groups = safetyNumberGroups(safetyNumber(kAlice, kBob));
    QCOMPARE(groups.size(), 12);
    QCOMPARE(groups.first(), QStringLiteral("08515"));
    QCOMPARE(groups.last(), QStringLiteral("95418"));
}

// A sequence of keys arriving for one contact (an entry "V" marks it verified at that point);
// what the ledger makes of the last one.
void TestSafetyNumber::ledger_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("lastSeen");
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<bool>("notice");
    using S = PeerKeyLedger::Seen;
    // The enum is stored as int to fit a plain column; ledger() casts its result the same way.
    QTest::newRow("first key is trusted") << QStringList{kKeyA} << int(S::First) << 0 << false << false;
    QTest::newRow("same key again") << QStringList{kKeyA, kKeyA} << int(S::Same) << 0 << false << false;
    QTest::newRow("verified, same key stays verified")
        << QStringList{kKeyA, "V", kKeyA} << int(S::Same) << 0 << true << false;
    QTest::newRow("other key: change") << QStringList{kKeyA, kKeyB} << int(S::Changed) << 1 << false << true;
    QTest::newRow("verified, other key: unverified")
        << QStringList{kKeyA, "V", kKeyB} << int(S::Changed) << 1 << false << true;
    // The stored key stays kKeyA and no change is signalled, so a missing key cannot cost a
    // contact its standing.
    QTest::newRow("empty key ignored") << QStringList{kKeyA, QString()} << int(S::Ignored) << 0 << false << false;
    // A key is compared with the last one seen, not with all earlier ones, so returning to kKeyA
    // counts as the second change.
    QTest::newRow("swapped back is a change too")
        << QStringList{kKeyA, kKeyB, kKeyA} << int(S::Changed) << 2 << false << true;
}

void TestSafetyNumber::ledger()
{
    QFETCH(QStringList, steps);
    QFETCH(int, lastSeen);
    QFETCH(int, changes);
    QFETCH(bool, verified);
    QFETCH(bool, notice);
    PeerKeyLedger ledger{QString()};
    // The owner is set before any key arrives, because the ledger keeps its contacts per account.
    ledger.setOwner(QStringLiteral("me"));
    QSignalSpy changed(&ledger, &PeerKeyLedger::keyChanged);
    // Only a starting value: each row begins with a key, so observe() replaces it.
    PeerKeyLedger::Seen seen = PeerKeyLedger::Seen::Ignored;
    for (const QString &step : steps) {
        if (step == QLatin1String("V"))
            ledger.setVerified(QStringLiteral("peer"), true);
        else
            seen = ledger.observe(QStringLiteral("peer"), step);
    }
    QCOMPARE(int(seen), lastSeen);
    QCOMPARE(changed.size(), changes);
    QCOMPARE(ledger.isVerified(QStringLiteral("peer")), verified);
    QCOMPARE(ledger.hasChangeNotice(QStringLiteral("peer")), notice);
    // By now isVerified() is false, so the signal's second argument is what tells the owner that a
    // verified contact changed.
    if (steps.contains(QStringLiteral("V")) && changes > 0)
        QCOMPARE(changed.first().at(1).toBool(), true); // it had been verified
}

void TestSafetyNumber::ledgerKeepsKeysAcrossRunsPerAccount()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("safety_numbers.ini"));
    // The slash and spaces check that such an id is found again after passing through the file.
    const QString peer = QStringLiteral("peer/with a slash");
    {
        // This ledger is destroyed before the next one opens the same file, which plays the part
        // of a restart: only what reached the file survives.
        PeerKeyLedger ledger(file);
        ledger.setOwner(QStringLiteral("me"));
        ledger.observe(peer, kKeyA);
        ledger.setVerified(peer, true);
    }
    PeerKeyLedger later(file);
    later.setOwner(QStringLiteral("someone else"));
    QCOMPARE(later.knownKey(peer), QString()); // another account's contacts are its own
    // The first key for this account, although "me" already holds another one for the same peer.
    QCOMPARE(later.observe(peer, kKeyB), PeerKeyLedger::Seen::First);
    later.setOwner(QStringLiteral("me"));
    // The kKeyB observed under the other account has neither replaced the stored key nor cleared
    // the mark.
    QVERIFY(later.isVerified(peer));
    // Attached only now, so the single change counted below comes from the key observed for "me".
    QSignalSpy changed(&later, &PeerKeyLedger::keyChanged);
    QCOMPARE(later.observe(peer, kKeyB), PeerKeyLedger::Seen::Changed); // against the key of the last run
    QCOMPARE(changed.size(), 1);
    QVERIFY(!later.isVerified(peer));
    later.dismissChangeNotice(peer);
    QVERIFY(!later.hasChangeNotice(peer));
}

QTEST_GUILESS_MAIN(TestSafetyNumber)
#include "tst_safety_number.moc"
