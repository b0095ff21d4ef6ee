// The main window and the tray on a real X display with a tray host (run under
// support/with-xvfb-tray): start-up preparation from any window state, closing hides the
// window, "显示主界面" and a left click on the icon bring it back, and "退出应用" ends the
// process at once with status 0; a hidden start shows no window, and "开机启动" switches the
// autostart entry.
#include "platform/autostart.h"
#include "widgets/app_window_listener.h"
#include "widgets/system_tray.h"
#include "widgets/window_manager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

QIcon testIcon()
{
    return QIcon(QStringLiteral(OSKEL_ASSETS "/app_icon.ico"));
}

// A window with the client's window manager, tray and listeners.
struct Desktop
{
    Desktop()
        : manager(window)
        , listeners(&manager, &tray)
    {
        manager.prepare();
        tray.init(testIcon());
        listeners.registerWindowListeners();
    }
    QRasterWindow window;
    WindowManager manager;
    SystemTray tray;
    WindowListenerSlots listeners;
};

// Prints when destroyed: a quit that runs clean-up would show it.
struct CleanupWitness
{
    ~CleanupWitness() { std::fputs("clean-up ran\n", stdout); }
};

// The child process of quitEndsTheProcessAtOnce: window, tray and listener as in the client,
// then "退出应用".
int runQuitChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    CleanupWitness witness;
    Desktop desktop;
    SystemTray &tray = desktop.tray;
    QTimer::singleShot(0, [&] {
        std::fputs("quitting\n", stdout);
        std::fflush(stdout);
        tray.action(SystemTray::kQuitKey)->trigger();
        std::fputs("still running\n", stdout);
    });
    app.exec();
    return 3;
}

} // namespace

class TstDesktopTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10'000);
    }

    void preparationFromAnyState_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("normal") << int(Qt::WindowNoState);
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
        QTest::newRow("minimised") << int(Qt::WindowMinimized);
    }
    void preparationFromAnyState()
    {
        QFETCH(int, state);
        QRasterWindow window;
        window.resize(300, 200);
        window.setWindowStates(Qt::WindowStates(state));
        window.show();
        WindowManager manager(window);
        manager.prepare();
        QTRY_VERIFY(window.isVisible());
        QTRY_COMPARE(window.size(), WindowManager::kSize);
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowNoState));
        const QRect area = window.screen()->availableGeometry();
        QCOMPARE(window.position(), QPoint(area.x() + (area.width() - 1200) / 2, area.y() + (area.height() - 800) / 2));
        QVERIFY(manager.isPreventClose());
    }

    // oskel --hidden: prepared (size, close protection) but not shown until the tray asks.
    void hiddenStartShowsNoWindow()
    {
        QRasterWindow window;
        WindowManager manager(window);
        manager.prepare(false);
        QCOMPARE(window.size(), WindowManager::kSize);
        QVERIFY(manager.isPreventClose());
        QTest::qWait(0); // the event loop had its turn: still nothing shown
        QVERIFY(!window.isVisible());
        manager.show();
        QTRY_VERIFY(window.isVisible());
    }

    void autostartInTheMenu_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable") << true;
        QTest::newRow("the folder cannot be made") << false;
    }
    void autostartInTheMenu()
    {
        QFETCH(bool, writable);
        QTemporaryDir home;
        if (!writable) { // a file where the folder would go
            QFile blocker(home.filePath(QStringLiteral("autostart")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const Autostart autostart(home.filePath(QStringLiteral("autostart")), {QStringLiteral("/usr/bin/oskel")});
        Desktop desktop;
        desktop.tray.addAutostart(autostart);
        const QList<QAction *> items = desktop.tray.menu().actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items.at(1)->text(), QStringLiteral("开机启动"));
        QVERIFY(items.at(1)->isCheckable());
        QVERIFY(!items.at(1)->isChecked());
        QVERIFY(items.at(2)->isSeparator());
        QCOMPARE(desktop.tray.action(SystemTray::kAutostartKey), items.at(1));

        items.at(1)->trigger();
        QCOMPARE(autostart.isEnabled(), writable);
        QCOMPARE(items.at(1)->isChecked(), writable);
        if (!writable)
            return;
        QVERIFY(desktop.window.isVisible()); // the menu entry does not touch the window
        items.at(1)->trigger();
        QVERIFY(!autostart.isEnabled());
        QVERIFY(!items.at(1)->isChecked());
    }

    void closeHidesAndTheTrayBringsItBack()
    {
        Desktop desktop;
        QRasterWindow &window = desktop.window;
        SystemTray &tray = desktop.tray;
        QTRY_VERIFY(window.isVisible());
        QVERIFY(tray.icon().isVisible());

        const QList<QAction *> items = tray.menu().actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->text(), QStringLiteral("显示主界面"));
        QVERIFY(items.at(1)->isSeparator());
        QCOMPARE(items.at(2)->text(), QStringLiteral("退出应用"));

        // The window manager's close request (the close button) hides the window only.
        QVERIFY(!window.close() || !window.isVisible());
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(tray.icon().isVisible());
        tray.action(SystemTray::kShowKey)->trigger();
        QTRY_VERIFY(window.isVisible());

        // "显示主界面" also restores a minimised window.
        window.setWindowStates(Qt::WindowMinimized);
        tray.action(SystemTray::kShowKey)->trigger();
        QTRY_COMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QVERIFY(window.isVisible());

        // A left click on the icon in the tray host shows the hidden window (the wrapper puts the
        // tray host in the top left corner).
        window.close();
        QTRY_VERIFY(!window.isVisible());
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool.isEmpty())
            QSKIP("no xdotool to click with");
        // The tray host embeds the icon on its own time: click again until it has.
        const QPoint centre(16, 16); // the middle of the 32 by 32 tray host in the corner
        for (int attempt = 0; attempt < 20 && !window.isVisible(); ++attempt) {
            QProcess::execute(xdotool, {QStringLiteral("mousemove"), QString::number(centre.x()),
                                        QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
            (void)QTest::qWaitFor([&] { return window.isVisible(); }, 500);
        }
        QVERIFY(window.isVisible());

        // A right click opens the menu.
        QProcess::execute(xdotool, {QStringLiteral("click"), QStringLiteral("3")});
        QTRY_VERIFY(tray.menu().isVisible());
        tray.menu().hide();
    }

    void quitEndsTheProcessAtOnce()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-child")});
        QVERIFY(child.waitForFinished(30'000));
        const QByteArray out = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(out.contains("quitting"), out.constData());
        QVERIFY2(!out.contains("still running") && !out.contains("clean-up ran"), out.constData());
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--quit-child") == 0)
        return runQuitChild(1, argv);
    QApplication app(argc, argv);
    TstDesktopTray test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktop_tray.moc"
