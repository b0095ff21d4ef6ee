// Runs in two modes. Under tests/support/with-keyring (OSKEL_EXPECT_KEYRING=1) the store talks to
// a real gnome-keyring in a private D-Bus session; without it no session bus exists and the store
// must fall back to memory.
#include "core/logging.h"
#include "core/profile.h"
#include "platform/keychain_secure_store.h"
#include "platform/store_error.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

namespace {

const QString kFallbackLine = QStringLiteral("[SecureStore] No Secret Service available;");

// The result of one operation: its value, or the text of the StoreError it threw.
struct Outcome
{
    std::optional<QString> value;
    QString error;
};

template<typename T>
QCoro::Task<Outcome> caught(QCoro::Task<T> task)
{
    Outcome outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome.value = co_await task;
    } catch (const StoreError &e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

template<typename T>
Outcome finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(caught(std::move(task)));
}

const QString kAbsent = QStringLiteral("(absent)");

// One comparable text for an outcome: the value, kAbsent, or the error.
QString text(const Outcome &outcome)
{
    if (!outcome.error.isEmpty())
        return QStringLiteral("(error: %1)").arg(outcome.error);
    return outcome.value.value_or(kAbsent);
}

QString readNow(SecureStore &store, const QString &key)
{
    return text(finish(store.read(key)));
}

// Files under dir whose bytes contain the needle.
QStringList filesContaining(const QString &dir, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

} // namespace

class TstSecureStore : public QObject
{
    Q_OBJECT

private:
    const bool m_keyring = qEnvironmentVariableIntValue("OSKEL_EXPECT_KEYRING") == 1;
    QTemporaryDir m_home;
    int m_serial = 0;

    // A service name no other test uses, so entries left in the keyring cannot leak between tests.
    QString freshService() { return QStringLiteral("oskel-test-%1").arg(++m_serial); }

    // A store of the same service as a new object: the keychain must hand back what an earlier
    // object wrote; memory belongs to its object, so without a keyring the same one is reused.
    SecureStore &sameServiceStore(KeychainSecureStore &writer, std::unique_ptr<KeychainSecureStore> &holder)
    {
        if (!m_keyring)
            return writer;
        holder = std::make_unique<KeychainSecureStore>(writer.service());
        return *holder;
    }

    void expectBackend(const KeychainSecureStore &store, const LogCapture &log)
    {
        QCOMPARE(store.usesMemoryFallback(), !m_keyring);
        QCOMPARE(log.linesStartingWith(kFallbackLine).size(), m_keyring ? 0 : 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        if (!m_keyring) {
            // Everything the process might write by default lands under this HOME.
            qputenv("HOME", m_home.path().toUtf8());
            for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
                qunsetenv(name);
        }
    }

    void cleanup()
    {
        // Finished jobs are released with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ascii") << QStringLiteral("tok-0123456789abcdef");
        QTest::newRow("chinese") << QStringLiteral("密钥：令牌🔑 与 emoji");
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("separators") << QStringLiteral("a=b;c\nd\t\"e\"\\f%g");
        QTest::newRow("long") << QString(QStringLiteral("0123456789abcdef")).repeated(512);
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        LogCapture log;
        KeychainSecureStore store(freshService());
        // The first operation decides the backend: an absent key is an answer, not a failure.
        QCOMPARE(readNow(store, QStringLiteral("token")), kAbsent);

        QCOMPARE(finish(store.write(QStringLiteral("token"), value)).error, QString());
        std::unique_ptr<KeychainSecureStore> second;
        SecureStore &reader = sameServiceStore(store, second);
        QCOMPARE(readNow(reader, QStringLiteral("token")), value);
        expectBackend(store, log);
    }

    void overwriteAndRemove()
    {
        LogCapture log;
        KeychainSecureStore store(freshService());
        const QString key = QStringLiteral("e2e_private_key");
        QCOMPARE(finish(store.write(key, QStringLiteral("first"))).error, QString());
        QCOMPARE(finish(store.write(key, QStringLiteral("second"))).error, QString());
        QCOMPARE(finish(store.write(QStringLiteral("other"), QStringLiteral("kept"))).error, QString());
        {
            std::unique_ptr<KeychainSecureStore> holder;
            QCOMPARE(readNow(sameServiceStore(store, holder), key), QStringLiteral("second"));
        }
        QCOMPARE(finish(store.remove(key)).error, QString());
        // Removing what is not there is no error.
        QCOMPARE(finish(store.remove(key)).error, QString());
        QCOMPARE(finish(store.remove(QStringLiteral("never-written"))).error, QString());

        std::unique_ptr<KeychainSecureStore> holder;
        SecureStore &reader = sameServiceStore(store, holder);
        QCOMPARE(readNow(reader, key), kAbsent);
        QCOMPARE(readNow(reader, QStringLiteral("other")), QStringLiteral("kept"));
        expectBackend(store, log);
    }

    void profilesKeptApart()
    {
        QTemporaryDir dirA;
        QTemporaryDir dirB;
        const Profile a(dirA.path());
        const Profile b(dirB.path());
        QVERIFY(a.secureStoreService() != b.secureStoreService());
        KeychainSecureStore storeA(a.secureStoreService());
        KeychainSecureStore storeB(b.secureStoreService());
        QCOMPARE(finish(storeA.write(QStringLiteral("token"), QStringLiteral("token-of-a"))).error, QString());
        QCOMPARE(finish(storeB.write(QStringLiteral("token"), QStringLiteral("token-of-b"))).error, QString());
        QCOMPARE(finish(storeB.remove(QStringLiteral("token"))).error, QString());

        std::unique_ptr<KeychainSecureStore> holderA;
        std::unique_ptr<KeychainSecureStore> holderB;
        QCOMPARE(readNow(sameServiceStore(storeA, holderA), QStringLiteral("token")), QStringLiteral("token-of-a"));
        QCOMPARE(readNow(sameServiceStore(storeB, holderB), QStringLiteral("token")), kAbsent);
    }

    // Several operations are under way before the backend is known; whatever it turns out to
    // be, they take effect in the order they were started.
    void operationsStartedBeforeTheDecision()
    {
        LogCapture log;
        KeychainSecureStore store(freshService());
        auto w1 = store.write(QStringLiteral("a"), QStringLiteral("1"));
        auto w2 = store.write(QStringLiteral("b"), QStringLiteral("2"));
        auto r1 = store.read(QStringLiteral("a"));
        auto w3 = store.write(QStringLiteral("a"), QStringLiteral("3"));
        auto rm = store.remove(QStringLiteral("b"));
        auto r2 = store.read(QStringLiteral("b"));
        QCOMPARE(finish(std::move(w1)).error, QString());
        QCOMPARE(finish(std::move(w2)).error, QString());
        QCOMPARE(text(finish(std::move(r1))), QStringLiteral("1"));
        QCOMPARE(finish(std::move(w3)).error, QString());
        QCOMPARE(finish(std::move(rm)).error, QString());
        QCOMPARE(text(finish(std::move(r2))), kAbsent);
        QCOMPARE(readNow(store, QStringLiteral("a")), QStringLiteral("3"));
        // However many operations ran, the switch is announced once.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(finish(store.write(QStringLiteral("n"), QString::number(i))).error, QString());
        expectBackend(store, log);
    }

    // The store goes away while its job is still running: the job must finish safely and the
    // awaiting caller still gets the result.
    void storeDestroyedWhileBusy()
    {
        auto store = std::make_unique<KeychainSecureStore>(freshService());
        const QString service = store->service();
        auto pending = store->write(QStringLiteral("token"), QStringLiteral("late"));
        store.reset();
        QCOMPARE(finish(std::move(pending)).error, QString());
        if (m_keyring) {
            KeychainSecureStore again(service);
            QCOMPARE(readNow(again, QStringLiteral("token")), QStringLiteral("late"));
        }
    }

    void noSecretInFiles()
    {
        if (m_keyring)
            QSKIP("only meaningful for the in-memory fallback");
        QTemporaryDir profileDir;
        const Profile profile(profileDir.path());
        QVERIFY(profile.ensureDirectories());
        const QString secret = QStringLiteral("S3cret-令牌-%1").arg(QCoreApplication::applicationPid());
        {
            const auto store = makeSecureStore(profile);
            QCOMPARE(finish(store->write(QStringLiteral("remembered_pass"), secret)).error, QString());
            QCOMPARE(readNow(*store, QStringLiteral("remembered_pass")), secret);
        }
        const QByteArray utf8 = secret.toUtf8();
        for (const QByteArray &form : {utf8, utf8.toBase64()}) {
            QCOMPARE(filesContaining(m_home.path(), form), QStringList());
            QCOMPARE(filesContaining(profileDir.path(), form), QStringList());
        }
    }

    void factoryChoice_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("memory");
        QTest::addColumn<bool>("complains");
        QTest::newRow("unset") << QByteArray() << false << false;
        QTest::newRow("keychain") << QByteArray("keychain") << false << false;
        QTest::newRow("memory") << QByteArray("memory") << true << false;
        QTest::newRow("unknown") << QByteArray("plaintext") << false << true;
    }
    void factoryChoice()
    {
        QFETCH(QByteArray, setting);
        QFETCH(bool, memory);
        QFETCH(bool, complains);
        if (setting.isNull())
            qunsetenv("OSKEL_SECURE_STORE");
        else
            qputenv("OSKEL_SECURE_STORE", setting);
        QTemporaryDir dir;
        const Profile profile(dir.path());
        LogCapture log;
        const auto store = makeSecureStore(profile);
        qunsetenv("OSKEL_SECURE_STORE");

        QCOMPARE(dynamic_cast<MemorySecureStore *>(store.get()) != nullptr, memory);
        if (const auto *keychain = dynamic_cast<KeychainSecureStore *>(store.get()))
            QCOMPARE(keychain->service(), profile.secureStoreService());
        else
            QVERIFY(memory);
        QCOMPARE(log.contains(QStringLiteral("Unknown OSKEL_SECURE_STORE value")), complains);
    }

    // Runs last: it leaves the keyring locked. Once the Secret Service has answered, a failure
    // is an error for the caller, not a reason to move secrets into memory.
    void failureAfterTheServiceAnswered()
    {
        if (!m_keyring)
            QSKIP("needs a Secret Service");
        LogCapture log;
        KeychainSecureStore store(freshService());
        QCOMPARE(finish(store.write(QStringLiteral("token"), QStringLiteral("v1"))).error, QString());

        // With no display the daemon cannot ask for the unlock word, so the keyring stays locked.
        QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);

        const QString error = finish(store.write(QStringLiteral("token"), QStringLiteral("v2"))).error;
        QVERIFY2(error.startsWith(QStringLiteral("Secure store: could not write \"token\"")), qPrintable(error));
        QVERIFY(!store.usesMemoryFallback());
        QCOMPARE(log.linesStartingWith(kFallbackLine).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstSecureStore)
#include "tst_secure_store.moc"
