/*
 * Controls a window it does not own by filtering that window's events. Until prepare() or
 * setPreventClose() turns protection on, a close request passes through; afterwards it is refused
 * and handed to the listeners, which decide what happens.
 */
#include "widgets/window_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

WindowManager::WindowManager(QWindow &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    m_window.installEventFilter(this);
}

WindowManager::~WindowManager()
{
    m_window.removeEventFilter(this);
}

void WindowManager::prepare(bool visible)
{
    m_window.setWindowStates(Qt::WindowNoState);
    m_window.setFlags((m_window.flags() & ~Qt::FramelessWindowHint) | Qt::Window | Qt::WindowTitleHint
                      | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    m_window.resize(kSize);
    if (QScreen *screen = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres within the area left by panels. For an area of 1920x1040 at (0, 0), x is (1920 -
        // 1200) / 2 = 360 and y is (1040 - 800) / 2 = 120. The area's own origin is added so that
        // other screens work too.
        m_window.setPosition(area.x() + (area.width() - kSize.width()) / 2,
                             area.y() + (area.height() - kSize.height()) / 2);
    }
    if (visible) {
        m_window.showNormal();
        m_window.requestActivate();
    }
    // Also reached when the window starts hidden.
    m_preventClose = true;
}

void WindowManager::show()
{
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (m_window.windowStates() & Qt::WindowMinimized)
        m_window.setWindowStates(m_window.windowStates() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.requestActivate();
}

void WindowManager::hide()
{
    m_window.hide();
}

void WindowManager::addListener(WindowListener *listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void WindowManager::removeListener(WindowListener *listener)
{
    m_listeners.removeAll(listener);
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_window || event->type() != QEvent::Close || !m_preventClose)
        return QObject::eventFilter(watched, event);
    // Reported to the listeners instead of closing the window.
    event->ignore();
    // A copy, so listeners may register or unregister while being called.
    const auto listeners = m_listeners;
    for (WindowListener *listener : listeners)
        listener->onWindowClose();
    // Stops the event from reaching the window; with no listeners the request is still refused.
    return true;
}
