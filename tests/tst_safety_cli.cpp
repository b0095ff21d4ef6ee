// Safety numbers end to end: two oskel-cli profiles and a real oskel-server. Both print the same
// number for each other; once the server hands out another key for one of them (its stored key
// replaced in the server's database), the other notices the change and the numbers differ.
#include "cli_processes.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace clitest;

namespace {

// 32 bytes that are not the user's key (SHA-256 of "mallory", as in tests/fixtures/safety_numbers.py).
const QString kSwappedKey = QStringLiteral("wKSXdhsXU3ntYzl8yYBUZVn6qEypy+7edzEXwxUItqw=");

// Replaces a user's public key in the stopped server's database; the rows changed.
int replaceStoredKey(const QString &dataDir, const QString &userId, const QString &key)
{
    const QString name = QUuid::createUuid().toString();
    int changed = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("oskel-server.db")));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("UPDATE users SET public_key = ? WHERE id = ?"));
            query.addBindValue(key);
            query.addBindValue(userId);
            if (query.exec())
                changed = query.numRowsAffected();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return changed;
}

struct Safety
{
    QString number;
    bool verified = false;
    bool keyChanged = false;
};

Safety safetyOf(const CliClient &client, const QString &peerId, const QStringList &options = {})
{
    const CliRun run = client.json(QStringList{QStringLiteral("safety-number"), peerId} + options);
    if (run.exitCode != 0)
        qWarning().noquote() << "safety-number failed:" << run.out << run.errText();
    const Json result = run.result();
    return {text(result.value("safety_number", Json())), result.value("verified", false),
            result.value("key_changed", false)};
}

} // namespace

class TestSafetyCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void swappedKeyOnTheServerIsCaught();
};

void TestSafetyCli::initTestCase()
{
    if (cliProgram().isEmpty() || serverProgram().isEmpty())
        QSKIP("OSKEL_CLI and OSKEL_SERVER_BIN name the programs under test");
}

void TestSafetyCli::swappedKeyOnTheServerIsCaught()
{
    CliServer server;
    QVERIFY(server.start());
    CliClient alice(server, QStringLiteral("alice"));
    CliClient bob(server, QStringLiteral("bob"));
    QVERIFY(alice.registerAccount());
    QVERIFY(bob.registerAccount());
    QCOMPARE(alice.json({QStringLiteral("add-contact"), QStringLiteral("bob")}).exitCode, 0);
    QCOMPARE(bob.json({QStringLiteral("add-contact"), QStringLiteral("alice")}).exitCode, 0);

    const Safety aliceSees = safetyOf(alice, bob.id(), {QStringLiteral("--mark-verified")});
    const Safety bobSees = safetyOf(bob, alice.id());
    QCOMPARE(aliceSees.number.size(), 60);
    QCOMPARE(aliceSees.number, bobSees.number);
    QVERIFY(aliceSees.verified);
    QVERIFY(!aliceSees.keyChanged);

    // The server hands out another key for bob from now on.
    server.stop();
    QCOMPARE(replaceStoredKey(server.dataDir(), bob.id(), kSwappedKey), 1);
    QVERIFY(server.start());

    // Alice's next key exchange with bob brings that key: the change is reported at once.
    auto shell = alice.shell();
    QVERIFY(shell->waitForEvent("connected"));
    QVERIFY(shell->command(QStringLiteral("open %1").arg(bob.id())).value("ok", false));
    const auto changed = shell->waitForEvent("key-changed");
    QVERIFY(changed);
    QCOMPARE(text((*changed)["user_id"]), bob.id());
    QCOMPARE((*changed).value("was_verified", false), true);
    QCOMPARE(shell->finish(), 0);

    // Compared again, the numbers differ; alice's mark is gone and the change stays reported.
    const Safety aliceNow = safetyOf(alice, bob.id());
    QCOMPARE(aliceNow.number.size(), 60);
    QVERIFY(aliceNow.number != aliceSees.number);
    QVERIFY(aliceNow.number != safetyOf(bob, alice.id()).number);
    QVERIFY(!aliceNow.verified);
    QVERIFY(aliceNow.keyChanged);
}

QTEST_GUILESS_MAIN(TestSafetyCli)
#include "tst_safety_cli.moc"
