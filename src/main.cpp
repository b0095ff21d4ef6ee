// The desktop client: oskel [--profile DIR] [--server HOST[:PORT]] [--hidden]
// (--hidden: starts in the tray without showing the window, as the autostart entry does)

#include "core/app_constants.h"
#include "process_setup.h"
#include "core/logging.h"
#include "core/profile.h"
#include "oskel_app.h"
#include "platform/autostart.h"
#include "platform/notifications/desktop_notifier.h"
#include "platform/native_init.h"
#include "platform/ring_tone.h"
#include "platform/store_error.h"
#include "platform/system_color_scheme.h"
#include "screens/call_hub.h"
#include "screens/desktop_calls.h"
#include "screens/theme_controller.h"
#include "services/calls/webrtc_service.h"
#include "services/client_services.h"
#include "widgets/incoming_call_alert.h"
#include "widgets/message_alerts.h"
#include "widgets/system_tray.h"
#include "widgets/window_manager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// References the QML plugin so that a static link keeps it and its types get registered.
Q_IMPORT_QML_PLUGIN(OskelPlugin)

namespace {

// Judges by the window background: lightness runs from 0 to 255, so below 128 is the darker half.
bool paletteLooksDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

int main(int argc, char *argv[])
{
    oskel::prepareProcess();
    QApplication app(argc, argv);
    OskelApp::prepareApplication(app);
    // The desktop entry's name: the taskbar, notifications and the portal know the program by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("oskel"));

    QStringList args = app.arguments();
    args.removeFirst();
    const Autostart autostart = Autostart::forThisProgram(args);
    const bool hidden = args.removeAll(Autostart::kHiddenArgument) > 0;
    const Profile profile = Profile::fromArguments(args);
    std::optional<ServerSettings> server;
    try {
        server = ServerSettings::fromArguments(args);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "oskel: %s\nusage: oskel [--profile DIR] [--server HOST[:PORT]] [--hidden]\n", e.what());
        return 2;
    }

    std::unique_ptr<ClientServices> services;
    try {
        services = ClientServices::forProfile(profile, server);
    } catch (const StoreError &e) {
        std::fprintf(stderr, "oskel: cannot keep the server address: %s\n", e.what());
        return 1;
    }

    SystemColorScheme *scheme = SystemColorScheme::forDesktop(paletteLooksDark, &app);
    scheme->start();
    ThemeController theme(scheme, ThemeController::forcedFrom(qEnvironmentVariable("OSKEL_THEME")));
    DesktopCalls calls(*services);
    OskelApp root(*services, theme);
    root.setCalls(calls.hub());
    root.setConferences(calls.conferenceHub());

    QQmlApplicationEngine engine;
    QQuickWindow *window = root.loadMainWindow(engine);
    if (!window) {
        std::fprintf(stderr, "oskel: the main window could not be loaded\n");
        return 1;
    }

    WindowManager windowManager(*window);
    windowManager.prepare(!hidden);
    SystemTray tray;
    tray.init(QIcon(QStringLiteral(":/Oskel/assets/app_icon.ico")));
    tray.addAutostart(autostart);
    root.attachDesktop(&windowManager, &tray);
    DesktopNotifier notifier(QDBusConnection::sessionBus(), root.title(), QStringLiteral("oskel"));
    MessageAlerts alerts(services->chat(), windowManager, *root.navigator(), notifier, &tray);
    // Calls: an incoming one brings the window forward, with a notification and the ring. (The
    // home screen initialises the engine after its first frame.)
    RingTone ring(RingTone::kResource, calls.fakeDevices());
    DesktopNotifier callNotifier(QDBusConnection::sessionBus(), root.title(), QStringLiteral("oskel"));
    WindowCallAlertDesktop callDesktop(windowManager, callNotifier);
    std::unique_ptr<IncomingCallAlert> callAlert;
    if (WebRTCService *engine = calls.engine())
        callAlert = std::make_unique<IncomingCallAlert>(*engine, callDesktop, ring);

    const int status = app.exec();
    // The window manager and the tray go before the root: drop the listeners first.
    root.attachDesktop(nullptr, nullptr);
    return status;
}
