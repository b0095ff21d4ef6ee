// Desktop notifications against a small notification service that the test serves on a private
// session bus (the test runs under dbus-run-session; the service has a connection of its own,
// as a real one is another process): a notification per conversation replaced in place as
// messages arrive, a click reported and, through MessageAlerts, opening the conversation and
// showing the window; closing; no service at all; the tray's unread count.
#include "client_harness.h"

#include "core/logging.h"
#include "platform/notifications/desktop_notifier.h"
#include "screens/navigator.h"
#include "services/chat/peer_key_ledger.h"
#include "widgets/message_alerts.h"
#include "widgets/system_tray.h"
#include "widgets/window_manager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

namespace {

const QString kAppName = QStringLiteral("Tavrin");
const QString kIcon = QStringLiteral("oskel");

struct NotifyCall
{
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
};

} // namespace

// org.freedesktop.Notifications as a daemon serves it: ids from 1, replaces_id kept.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<NotifyCall> calls;
    QList<uint> closed;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &, int)
    {
        calls.append({appName, replacesId, icon, summary, body, actions});
        return replacesId != 0 ? replacesId : ++m_lastId;
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

private:
    uint m_lastId = 0;
};

// The service on its own connection, owning the well-known name while it lives.
class ServiceOnBus
{
public:
    ServiceOnBus()
    {
        QVERIFY(m_bus.registerObject(DesktopNotifier::kPath, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(m_bus.registerService(DesktopNotifier::kService));
    }
    ~ServiceOnBus()
    {
        m_bus.unregisterService(DesktopNotifier::kService);
        m_bus.unregisterObject(DesktopNotifier::kPath);
    }

    // The daemon's signals: a click (the action's key) and a notification gone.
    void invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifier::kPath, DesktopNotifier::kInterface,
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        QVERIFY(m_bus.send(signal));
    }
    void closedByUser(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifier::kPath, DesktopNotifier::kInterface,
                                                         QStringLiteral("NotificationClosed"));
        signal << id << 2u;
        QVERIFY(m_bus.send(signal));
    }

    FakeNotifications service;

private:
    QDBusConnection m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notify"));
};

class TstDesktopNotifier : public QObject
{
    Q_OBJECT

private:
    // Every reply to calls made so far has been handled: the bus answers in order, so one more
    // blocking call's answer comes after them, and their handlers run in the events after it.
    static void flushReplies()
    {
        if (QDBusConnection::sessionBus().interface())
            QDBusConnection::sessionBus().interface()->isServiceRegistered(DesktopNotifier::kService);
        QCoreApplication::processEvents();
    }

    static bool waitCalls(const ServiceOnBus &bus, int count)
    {
        return waitFor([&] { return bus.service.calls.size() >= count; }, 5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // One notification per conversation: the second message of a conversation replaces the
    // first (its id given back), another conversation gets one of its own.
    void oneNotificationPerConversation()
    {
        ServiceOnBus bus;
        DesktopNotifier notifier(QDBusConnection::sessionBus(), kAppName, kIcon);
        notifier.show(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("hi"));
        QVERIFY(waitCalls(bus, 1));
        const NotifyCall first = bus.service.calls.at(0);
        QCOMPARE(first.appName, kAppName);
        QCOMPARE(first.icon, kIcon);
        QCOMPARE(first.summary, QStringLiteral("bob"));
        QCOMPARE(first.body, QStringLiteral("hi"));
        QCOMPARE(first.replacesId, 0u);
        QVERIFY(first.actions.contains(DesktopNotifier::kDefaultAction));
        QTRY_VERIFY(notifier.idOf(QStringLiteral("bob")));
        const uint bobId = *notifier.idOf(QStringLiteral("bob"));

        notifier.show(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("again"));
        QVERIFY(waitCalls(bus, 2));
        QCOMPARE(bus.service.calls.at(1).replacesId, bobId);
        QCOMPARE(bus.service.calls.at(1).body, QStringLiteral("again"));

        notifier.show(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("yo"));
        QVERIFY(waitCalls(bus, 3));
        QCOMPARE(bus.service.calls.at(2).replacesId, 0u);
        QTRY_VERIFY(notifier.idOf(QStringLiteral("carol")));
        QVERIFY(*notifier.idOf(QStringLiteral("carol")) != bobId);
        QCOMPARE(*notifier.idOf(QStringLiteral("bob")), bobId);
    }

    // Messages that arrive before the service has answered the first Notify: they replace the
    // first notification once its id is known (not a second one), and only the newest text is
    // shown.
    void burstBeforeTheIdIsKnown()
    {
        ServiceOnBus bus;
        DesktopNotifier notifier(QDBusConnection::sessionBus(), kAppName, kIcon);
        for (const char *text : {"1", "2", "3"})
            notifier.show(QStringLiteral("bob"), QStringLiteral("bob"), QString::fromLatin1(text));
        QVERIFY(waitCalls(bus, 2));
        QTRY_VERIFY(notifier.idOf(QStringLiteral("bob")));
        // Calls arrive in order: one for another conversation comes after any further one for bob.
        notifier.show(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("yo"));
        QTRY_COMPARE(bus.service.calls.constLast().summary, QStringLiteral("carol"));
        QCOMPARE(bus.service.calls.size(), 3);
        QCOMPARE(bus.service.calls.at(1).replacesId, *notifier.idOf(QStringLiteral("bob")));
        QCOMPARE(bus.service.calls.at(1).body, QStringLiteral("3"));
    }

    // The default action is reported with the conversation; other actions and unknown ids are not.
    void clickReportsTheConversation()
    {
        ServiceOnBus bus;
        DesktopNotifier notifier(QDBusConnection::sessionBus(), kAppName, kIcon);
        QSignalSpy activated(&notifier, &DesktopNotifier::activated);
        notifier.show(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("hi"));
        QTRY_VERIFY(notifier.idOf(QStringLiteral("bob")));
        const uint id = *notifier.idOf(QStringLiteral("bob"));
        bus.invoke(id, QStringLiteral("reply"));
        bus.invoke(id + 100, DesktopNotifier::kDefaultAction);
        bus.invoke(id, DesktopNotifier::kDefaultAction);
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("bob"));
    }

    // close() takes the notification away; one the user dismissed is not replaced again (the
    // next message makes a new one) and not closed.
    void closing()
    {
        ServiceOnBus bus;
        DesktopNotifier notifier(QDBusConnection::sessionBus(), kAppName, kIcon);
        notifier.show(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("hi"));
        QTRY_VERIFY(notifier.idOf(QStringLiteral("bob")));
        const uint id = *notifier.idOf(QStringLiteral("bob"));
        notifier.close(QStringLiteral("bob"));
        QTRY_COMPARE(bus.service.closed, QList<uint>{id});
        QVERIFY(!notifier.idOf(QStringLiteral("bob")));

        notifier.show(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("yo"));
        QTRY_VERIFY(notifier.idOf(QStringLiteral("carol")));
        bus.closedByUser(*notifier.idOf(QStringLiteral("carol")));
        QTRY_VERIFY(!notifier.idOf(QStringLiteral("carol")));
        notifier.show(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("again"));
        QVERIFY(waitCalls(bus, 3));
        QCOMPARE(bus.service.calls.at(2).replacesId, 0u);
        notifier.close(QStringLiteral("nobody"));
        QCOMPARE(bus.service.closed.size(), 1);
    }

    // No notification service (a bus without one, or no bus at all): nothing is shown, and
    // one line is logged however many messages arrive.
    void noService_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("bus without a notification service") << true;
        QTest::newRow("no session bus") << false;
    }
    void noService()
    {
        QFETCH(bool, withBus);
        LogCapture log;
        const QDBusConnection bus = withBus ? QDBusConnection::sessionBus()
                                            : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                                            QStringLiteral("no-bus"));
        DesktopNotifier notifier(bus, kAppName, kIcon);
        for (int i = 0; i < 3; ++i)
            notifier.show(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("hi"));
        notifier.show(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("hi"));
        QTRY_COMPARE(log.linesStartingWith(QStringLiteral("[Notify] No notification service")).size(), 1);
        flushReplies();
        QCOMPARE(log.linesStartingWith(QStringLiteral("[Notify]")).size(), 1);
        QVERIFY(!notifier.idOf(QStringLiteral("bob")));
        notifier.close(QStringLiteral("bob"));
    }

    void trayToolTip_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << QStringLiteral("Tavrin");
        QTest::newRow("one") << 1 << QStringLiteral("Tavrin — 1 条未读消息");
        QTest::newRow("several") << 3 << QStringLiteral("Tavrin — 3 条未读消息");
    }
    void trayToolTip()
    {
        QFETCH(int, unread);
        QFETCH(QString, text);
        QCOMPARE(SystemTray::toolTipFor(unread), text);
    }

    // The whole path with real clients: bob's message to a hidden window is announced with his
    // name and the text, the tray counts it, a click shows the window and asks for bob's
    // conversation, and opening it takes the notification away.
    void incomingMessageToOpenedConversation()
    {
        ServiceOnBus bus;
        TestServer server;
        QVERIFY(server.start());
        TestClient alice(server.port());
        TestClient bob(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        QVERIFY(bob.registerAs(QStringLiteral("bob")));
        QVERIFY(befriend(alice, QStringLiteral("alice"), bob, QStringLiteral("bob")));

        QWindow window;
        WindowManager manager(window);
        Navigator navigator;
        SystemTray tray;
        DesktopNotifier notifier(QDBusConnection::sessionBus(), kAppName, kIcon);
        MessageAlerts alerts(alice.chat(), manager, navigator, notifier, &tray);
        QSignalSpy requested(&navigator, &Navigator::conversationRequested);
        QCOMPARE(tray.icon().toolTip(), QStringLiteral("Tavrin"));

        QVERIFY(await(bob.chat().sendMessage(OutgoingMessage{.to = alice.id(), .content = QStringLiteral("在吗")})));
        QVERIFY(waitCalls(bus, 1));
        QCOMPARE(bus.service.calls.at(0).summary, QStringLiteral("bob"));
        QCOMPARE(bus.service.calls.at(0).body, QStringLiteral("在吗"));
        QTRY_COMPARE(tray.icon().toolTip(), QStringLiteral("Tavrin — 1 条未读消息"));

        // Alice's own message (from this or another device) is never announced.
        QVERIFY(await(alice.chat().sendMessage(OutgoingMessage{.to = bob.id(), .content = QStringLiteral("mine")})));
        QTRY_VERIFY(notifier.idOf(bob.id()));
        const uint id = *notifier.idOf(bob.id());
        bus.invoke(id, DesktopNotifier::kDefaultAction);
        QVERIFY(requested.wait(5000));
        QCOMPARE(requested.at(0).at(0).toString(), bob.id());
        QCOMPARE(requested.at(0).at(1).toBool(), false);
        QVERIFY(window.isVisible());
        QCOMPARE(bus.service.calls.size(), 1);

        // What the home screen does for the request: the conversation opens and is read.
        alice.chat().setActiveChat(bob.id());
        QTRY_COMPARE(bus.service.closed, QList<uint>{id});
        QTRY_COMPARE(tray.icon().toolTip(), QStringLiteral("Tavrin"));
    }

    // A contact's changed key is announced in its conversation's notification, whatever the
    // window; the first key seen is not.
    void keyChangeIsAnnounced()
    {
        ServiceOnBus bus;
        TestServer server;
        QVERIFY(server.start());
        TestClient alice(server.port());
        QVERIFY(alice.registerAs(QStringLiteral("alice")));
        alice.chat().addContact(ChatUser{.id = QStringLiteral("u-bob"), .username = QStringLiteral("bob")});

        QWindow window;
        WindowManager manager(window);
        Navigator navigator;
        DesktopNotifier notifier(QDBusConnection::sessionBus(), kAppName, kIcon);
        MessageAlerts alerts(alice.chat(), manager, navigator, notifier, nullptr);
        PeerKeyLedger &keys = alice.chat().peerKeys();
        keys.observe(QStringLiteral("u-bob"), QStringLiteral("K9gGyX8OAK8aH8Myj6djqSaXI8jbj6xPk69x2xhtbpA="));
        keys.observe(QStringLiteral("u-bob"), QStringLiteral("gbY32PzSxtpjWeaWMROhFw3nleS3JbhNHgtM/Z7FjOk="));
        QVERIFY(waitCalls(bus, 1));
        QCOMPARE(bus.service.calls.size(), 1);
        QCOMPARE(bus.service.calls.at(0).summary, QStringLiteral("bob"));
        QCOMPARE(bus.service.calls.at(0).body, QStringLiteral("对方的安全码已变更"));
    }
};

QTEST_MAIN(TstDesktopNotifier)
#include "tst_desktop_notifier.moc"
