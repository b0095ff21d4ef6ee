#pragma once
// Shared by the end-to-end tests of the desktop client: the real frame (Main.qml) over the real
// services and call and conference engines of a CLI client's profile (its stored session logs it
// in), on an X display, and the look-ups, clicks and grabs the tests drive it with.

#include "cli_processes.h"

#include "core/app_constants.h"
#include "core/profile.h"
#include "oskel_app.h"
#include "screens/desktop_calls.h"
#include "screens/theme_controller.h"
#include "services/chat/chat_service.h"
#include "services/client_services.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTest>

namespace desktoptest {

constexpr int kUiWaitMs = 30'000;

// The first item of that name in the visual tree, only among visible ones when asked (screens
// being torn down may still hold an invisible one).
inline QQuickItem *itemNamed(QQuickItem *under, const QString &name, bool visibleOnly)
{
    if (!under || (visibleOnly && (!under->isVisible() || under->opacity() <= 0)))
        return nullptr;
    if (under->objectName() == name)
        return under;
    const auto children = under->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = itemNamed(child, name, visibleOnly))
            return found;
    return nullptr;
}

inline QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    return itemNamed(window->contentItem(), name, false);
}

inline QQuickItem *visibleItem(QQuickWindow *window, const QString &name)
{
    return itemNamed(window->contentItem(), name, true);
}

// The text of the visible item of that name; empty while there is none.
inline QString visibleText(QQuickWindow *window, const QString &name)
{
    QQuickItem *item = visibleItem(window, name);
    return item ? item->property("text").toString() : QString();
}

inline bool navigatorIdle(QQuickWindow *window)
{
    return !findItem(window, QStringLiteral("stack"))->property("busy").toBool();
}

// A click once the navigator's transitions are over (a busy StackView takes no input).
inline void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QTRY_VERIFY_WITH_TIMEOUT(navigatorIdle(window), kUiWaitMs);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint(), 20);
}

inline QImage grab(QQuickItem *item)
{
    const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
    if (!result)
        return {};
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    QDeadlineTimer deadline(kUiWaitMs);
    while (!ready && !deadline.hasExpired())
        QTest::qWait(20);
    return ready ? result->image() : QImage();
}

// The share of pixels that are not near black (the test camera's ball moves on black).
inline double litShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    qint64 lit = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            lit += qGray(image.pixel(x, y)) > 40;
    return double(lit) / double(((image.height() + 3) / 4) * ((image.width() + 3) / 4));
}

// The desktop client of one account, in the theme OSKEL_THEME names ("dark", else light).
class DesktopClient
{
public:
    ~DesktopClient() { close(); }

    // Loads the frame and waits until the home screen shows, connected, and watches the call
    // engine (and the conference engine, when conferences is set).
    void open(const clitest::CliClient &account, const clitest::CliServer &server, bool conferences)
    {
        QStringList args{QStringLiteral("--profile"), account.profile(), QStringLiteral("--server"), server.address()};
        const Profile profile = Profile::fromArguments(args);
        services = ClientServices::forProfile(profile, ServerSettings::fromArguments(args));
        theme = std::make_unique<ThemeController>(nullptr, qEnvironmentVariable("OSKEL_THEME") == u"dark");
        calls = std::make_unique<DesktopCalls>(*services);
        QVERIFY(calls->hub());
        root = std::make_unique<OskelApp>(*services, *theme);
        root->setCalls(calls->hub());
        if (conferences)
            root->setConferences(calls->conferenceHub());
        engine = std::make_unique<QQmlApplicationEngine>();
        window = root->loadMainWindow(*engine);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(root->loggedIn(), kUiWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(services->chat().isConnected(), kUiWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(home(), kUiWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(watching("callWatch"), kUiWaitMs);
        if (conferences)
            QTRY_VERIFY_WITH_TIMEOUT(watching("confWatch"), kUiWaitMs);
    }

    void close()
    {
        engine.reset();
        root.reset();
        calls.reset();
        services.reset();
    }

    QQuickItem *home() const { return findItem(window, QStringLiteral("homeScreen")); }

    // The window saved as <dir>/<name>-<theme>.png, when dir is set.
    void shot(const QString &dir, const QString &name) const
    {
        if (dir.isEmpty())
            return;
        const QString themeName = theme->dark() ? QStringLiteral("dark") : QStringLiteral("light");
        window->grabWindow().save(dir + QStringLiteral("/%1-%2.png").arg(name, themeName));
    }

    std::unique_ptr<ClientServices> services;
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<DesktopCalls> calls;
    std::unique_ptr<OskelApp> root;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

private:
    bool watching(const char *watch) const
    {
        QQuickItem *screen = home();
        QObject *w = screen ? screen->property(watch).value<QObject *>() : nullptr;
        return w && w->property("watching").toBool();
    }
};

} // namespace desktoptest
