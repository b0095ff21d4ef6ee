/*
 * Owns the icon and its menu and passes clicks on to registered listeners, which it does not own.
 * The show and quit entries reach listeners by the key stored in their data, while the autostart
 * entry is handled here. init() has to run before addAutostart(), which places its entry relative
 * to those already in the menu.
 */
#include "widgets/system_tray.h"

#include "platform/autostart.h"

#include <QCursor>

SystemTray::SystemTray(QObject *parent)
    : QObject(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &SystemTray::onActivated);
}

void SystemTray::init(const QIcon &icon)
{
    m_icon.setIcon(icon);
    m_icon.setToolTip(toolTipFor(0));
    QAction *show = m_menu.addAction(QStringLiteral("显示主界面"));
    show->setData(kShowKey);
    m_menu.addSeparator();
    QAction *quit = m_menu.addAction(QStringLiteral("退出应用"));
    quit->setData(kQuitKey);
    for (QAction *item : {show, quit}) {
        connect(item, &QAction::triggered, this, [this, item] {
            const QString key = item->data().toString();
            // Iterates over a copy, so a listener may add or remove listeners during the call; the
            // change applies from the next click.
            const auto listeners = m_listeners;
            for (TrayListener *listener : listeners)
                listener->onTrayMenuItemClick(key);
        });
    }
    m_icon.setContextMenu(&m_menu);
    m_icon.show();
}

void SystemTray::addAutostart(const Autostart &autostart)
{
    auto *item = new QAction(QStringLiteral("开机启动"), &m_menu);
    item->setData(kAutostartKey);
    item->setCheckable(true);
    item->setChecked(autostart.isEnabled());
    // After init() the actions are show, separator, quit, so index 1 is the separator. On a
    // shorter menu value(1) is null and the entry is appended.
    m_menu.insertAction(m_menu.actions().value(1), item); // before the separator
    connect(item, &QAction::triggered, this, [item, &autostart](bool on) {
        QString error;
        if (!autostart.setEnabled(on, &error)) {
            qWarning("oskel: %s: %s", qPrintable(autostart.filePath()), qPrintable(error));
            // The click has already flipped the check, so a failure reads the real state back.
            // setChecked() does not emit triggered, so this does not run the handler again.
            item->setChecked(autostart.isEnabled());
        }
    });
}

// Finds the first entry whose data equals the key; null when there is none, as for the autostart
// key before addAutostart().
QAction *SystemTray::action(const QString &key) const
{
    for (QAction *item : m_menu.actions())
        if (item->data().toString() == key)
            return item;
    return nullptr;
}

QString SystemTray::toolTipFor(int unread)
{
    const QString name = QStringLiteral("Tavrin");
    return unread > 0 ? name + QStringLiteral(" — %1 条未读消息").arg(unread) : name;
}

void SystemTray::popUpContextMenu()
{
    // A menu already open stays where it is instead of moving to the cursor.
    if (!m_menu.isVisible())
        m_menu.popup(QCursor::pos());
}

void SystemTray::addListener(TrayListener *listener)
{
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void SystemTray::removeListener(TrayListener *listener)
{
    m_listeners.removeAll(listener);
}

void SystemTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    const auto listeners = m_listeners;
    for (TrayListener *listener : listeners) {
        // Activation reasons other than these two, such as a double click, are ignored.
        if (reason == QSystemTrayIcon::Trigger)
            listener->onTrayIconMouseDown();
        else if (reason == QSystemTrayIcon::Context)
            listener->onTrayIconRightMouseDown();
    }
}
