#pragma once

#include "widgets/system_tray.h"
#include "widgets/window_manager.h"

#include <functional>
#include <memory>

// The one listener of the window and the tray: a close request hides the window (while close
// protection is on), a left click on the icon shows it, a right click opens the menu, and the
// menu runs its entries ("退出应用" ends the process at once with status 0, nothing sent).
class AppWindowListener final : public WindowListener, public TrayListener
{
public:
    using QuitFunction = std::function<void()>;

    AppWindowListener(WindowManager &window, SystemTray &tray, QuitFunction quit = quitNow);

    void onWindowClose() override;
    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;
    void onTrayMenuItemClick(const QString &key) override;

    // Ends the process with status 0 without any clean-up.
    static void quitNow();

private:
    WindowManager &m_window;
    SystemTray &m_tray;
    QuitFunction m_quit;
};

// The two slots that hold the registered listener while the root is alive.
class WindowListenerSlots
{
public:
    WindowListenerSlots(WindowManager *window, SystemTray *tray);
    ~WindowListenerSlots();

    void registerWindowListeners();
    void unregisterWindowListeners();
    bool isRegistered() const { return m_windowListener != nullptr; }

private:
    WindowManager *m_window;
    SystemTray *m_tray;
    std::shared_ptr<AppWindowListener> m_windowListener;
    std::shared_ptr<AppWindowListener> m_trayListener;
};
