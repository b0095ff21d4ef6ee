#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). Each notification belongs to a key (a conversation): showing
// again under the same key replaces the one on screen, keeping its id. The default action (a
// click on the notification) is reported as activated(key). Without a notification service
// nothing is shown and one line is logged.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kDefaultAction = QStringLiteral("default");

    // appIcon is an icon name of the desktop's theme or a file URL.
    DesktopNotifier(QDBusConnection bus, QString appName, QString appIcon, QObject *parent = nullptr);

    // Shows (or replaces) the key's notification.
    void show(const QString &key, const QString &title, const QString &body);
    // Takes the key's notification away, if one is shown.
    void close(const QString &key);
    // The service's id of the key's notification while it is shown.
    std::optional<uint> idOf(const QString &key) const;

signals:
    void activated(const QString &key);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Entry
    {
        uint id = 0;          // 0 until the service has answered
        bool pending = false; // a Notify call is on its way
        std::optional<std::pair<QString, QString>> queued; // title and body shown next
        bool closeQueued = false;
    };

    void notify(const QString &key, const QString &title, const QString &body);
    void onNotifyReply(const QString &key, QDBusPendingCallWatcher *call);
    void sendClose(uint id);
    std::optional<QString> keyOf(uint id) const;
    void reportUnavailable(const QString &reason);

    QDBusConnection m_bus;
    QString m_appName;
    QString m_appIcon;
    QHash<QString, Entry> m_entries;
    bool m_unavailableLogged = false;
};
