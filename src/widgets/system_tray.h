#pragma once

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class Autostart;

// Receives the tray icon's clicks and menu choices.
class TrayListener
{
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown() = 0;
    virtual void onTrayIconRightMouseDown() = 0;
    virtual void onTrayMenuItemClick(const QString &key) = 0;
};

// The tray icon with its menu: "显示主界面", (with an autostart entry) the check item "开机启动",
// a separator, "退出应用".
class SystemTray : public QObject
{
    Q_OBJECT

public:
    static inline const QString kShowKey = QStringLiteral("show");
    static inline const QString kQuitKey = QStringLiteral("quit");
    static inline const QString kAutostartKey = QStringLiteral("autostart");

    explicit SystemTray(QObject *parent = nullptr);

    // Sets the icon, then the menu, and shows the icon.
    void init(const QIcon &icon);
    // After init: adds "开机启动", checked while the entry is on; choosing it writes or removes
    // the entry (the check stays as it was when that fails). The entry outlives the tray.
    void addAutostart(const Autostart &autostart);

    QSystemTrayIcon &icon() { return m_icon; }
    QMenu &menu() { return m_menu; }
    // The menu entry of a key ("show", "quit", "autostart"), for tests and the listener.
    QAction *action(const QString &key) const;
    void popUpContextMenu();
    // The tooltip follows the total of unread messages: "Tavrin", or "Tavrin — 3 条未读消息".
    static QString toolTipFor(int unread);
    void setUnreadCount(int unread) { m_icon.setToolTip(toolTipFor(unread)); }

    void addListener(TrayListener *listener);
    void removeListener(TrayListener *listener);
    bool hasListener(TrayListener *listener) const { return m_listeners.contains(listener); }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QList<TrayListener *> m_listeners;
};
