/*
 * Turns window and tray events into hiding or showing the window, opening the menu and quitting.
 * WindowListenerSlots registers one AppWindowListener with both the window and the tray, shares it
 * between its two slots, and withdraws it at the latest in its destructor, so both must still
 * exist then unless given as null.
 */
#include "widgets/app_window_listener.h"

#include <cstdio>
#include <unistd.h>

AppWindowListener::AppWindowListener(WindowManager &window, SystemTray &tray, QuitFunction quit)
    : m_window(window)
    , m_tray(tray)
    , m_quit(std::move(quit))
{
}

void AppWindowListener::onWindowClose()
{
    if (m_window.isPreventClose())
        m_window.hide();
}

void AppWindowListener::onTrayIconMouseDown()
{
    m_window.show();
}

void AppWindowListener::onTrayIconRightMouseDown()
{
    // The tray opens its own menu on a right click where it has one (set as the context menu);
    // without one, open it here.
    if (!m_tray.icon().contextMenu())
        m_tray.popUpContextMenu();
}

void AppWindowListener::onTrayMenuItemClick(const QString &key)
{
    if (key == SystemTray::kShowKey)
        m_window.show();
    else if (key == SystemTray::kQuitKey)
        m_quit();
}

void AppWindowListener::quitNow()
{
    // _exit() skips the C library's own flushing, so buffered output would be lost without these
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

WindowListenerSlots::WindowListenerSlots(WindowManager *window, SystemTray *tray)
    : m_window(window)
    , m_tray(tray)
{
}

WindowListenerSlots::~WindowListenerSlots()
{
    unregisterWindowListeners();
}

void WindowListenerSlots::registerWindowListeners()
{
    // A second call while registered is ignored, so one event is not handled twice.
    if (!m_window || !m_tray || m_windowListener)
        return;
    auto listener = std::make_shared<AppWindowListener>(*m_window, *m_tray);
    m_windowListener = listener;
    m_trayListener = listener;
    m_window->addListener(listener.get());
    m_tray->addListener(listener.get());
}

void WindowListenerSlots::unregisterWindowListeners()
{
    if (m_windowListener && m_window)
        m_window->removeListener(m_windowListener.get());
    if (m_trayListener && m_tray)
        m_tray->removeListener(m_trayListener.get());
    // Released only after the removals, which still need the listener's address.
    m_windowListener.reset();
    m_trayListener.reset();
}
