// The desktop wake lock against a stand-in screen saver on a private session bus
// (run under dbus-run-session).
#include "core/logging.h"
#include "platform/wake_lock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QtTest>

// What the desktop's screen saver offers on org.freedesktop.ScreenSaver.
class ScreenSaverStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;
    QSet<uint> held;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        const uint cookie = ++m_next;
        held.insert(cookie);
        calls.append(QStringLiteral("Inhibit %1 (%2) -> %3").arg(application, reason).arg(cookie));
        return cookie;
    }
    void UnInhibit(uint cookie)
    {
        held.remove(cookie);
        calls.append(QStringLiteral("UnInhibit %1").arg(cookie));
    }

private:
    uint m_next = 100;
};

class TstWakeLock : public QObject
{
    Q_OBJECT

private:
    ScreenSaverStandIn m_screenSaver;

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // With nobody answering on the bus the failure is logged and nothing is held.
    void noScreenSaver()
    {
        LogCapture logs;
        ScreenSaverWakeLock lock;
        QSignalSpy settled(&lock, &ScreenSaverWakeLock::settled);
        lock.enable();
        QVERIFY(lock.isEnabled());
        QVERIFY(settled.wait(10'000));
        QVERIFY(!lock.isHeld());
        QCOMPARE(logs.linesStartingWith(QStringLiteral("[WebRTC] Wake lock unavailable: ")).size(), 1);
        lock.disable();
        QVERIFY(!lock.isEnabled());
    }

    void inhibitsWhileEnabled()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(ScreenSaverWakeLock::kService));
        QVERIFY(bus.registerObject(ScreenSaverWakeLock::kPath, &m_screenSaver, QDBusConnection::ExportAllSlots));

        ScreenSaverWakeLock lock(QStringLiteral("Oskel"));
        lock.enable();
        lock.enable(); // once is enough
        QTRY_VERIFY_WITH_TIMEOUT(lock.isHeld(), 10'000);
        QCOMPARE(m_screenSaver.calls, QStringList{QStringLiteral("Inhibit Oskel (Call in progress) -> 101")});
        lock.disable();
        QTRY_VERIFY_WITH_TIMEOUT(m_screenSaver.held.isEmpty(), 10'000);
        QCOMPARE(m_screenSaver.calls.last(), QStringLiteral("UnInhibit 101"));

        // Disabled before the screen saver answered: the inhibition is released when it comes.
        m_screenSaver.calls.clear();
        lock.enable();
        lock.disable();
        QTRY_COMPARE_WITH_TIMEOUT(m_screenSaver.calls.size(), 2, 10'000);
        QVERIFY(m_screenSaver.held.isEmpty());
        QVERIFY(!lock.isHeld());

        // A lock that goes away releases what it holds.
        {
            ScreenSaverWakeLock shortLived;
            shortLived.enable();
            QTRY_VERIFY_WITH_TIMEOUT(shortLived.isHeld(), 10'000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_screenSaver.held.isEmpty(), 10'000);
    }
};

QTEST_GUILESS_MAIN(TstWakeLock)
#include "tst_call_wake_lock.moc"
