/*
 * Shows one desktop notification per key over D-Bus without waiting for replies, and keeps in
 * m_entries the id the service gave each one. show and close act at once when the entry is idle;
 * while a Notify call is pending they only record the wish, and onNotifyReply carries it out once
 * the id is known. Signals from the service carry ids, which keyOf maps back to keys.
 */
#include "platform/notifications/desktop_notifier.h"

#include "core/logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

constexpr int kCallTimeoutMs = 5000;

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString appName, QString appIcon, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_appName(std::move(appName))
    , m_appIcon(std::move(appIcon))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifier::show(const QString &key, const QString &title, const QString &body)
{
    if (!m_bus.isConnected()) {
        reportUnavailable(m_bus.lastError().message());
        return;
    }
    Entry &entry = m_entries[key];
    // A show cancels a close that is still waiting: show, close, show before the first reply ends
    // with the last text on screen.
    entry.closeQueued = false;
    if (entry.pending) {
        // The id is not known yet: the newest text replaces the notification once it is.
        entry.queued = std::make_pair(title, body);
        return;
    }
    notify(key, title, body);
}

void DesktopNotifier::notify(const QString &key, const QString &title, const QString &body)
{
    Entry &entry = m_entries[key];
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("oskel"));
    // The entry's id goes out as the one to replace: 0 asks for a new notification, a known id
    // replaces that one in place. The final -1 leaves the expiry time to the service.
    call << m_appName << entry.id << m_appIcon << title << body
         << QStringList{kDefaultAction, QStringLiteral("打开")} << hints << -1;
    entry.pending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher *w) { onNotifyReply(key, w); });
}

void DesktopNotifier::onNotifyReply(const QString &key, QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry &entry = *it;
    entry.pending = false;
    // A failed call drops the entry along with any queued text or close, so the next show starts
    // again from id 0.
    if (reply.isError()) {
        reportUnavailable(reply.error().message());
        m_entries.erase(it);
        return;
    }
    // A success re-arms the log line, so a service that later disappears is reported once more.
    m_unavailableLogged = false;
    entry.id = reply.value();
    if (entry.closeQueued) {
        sendClose(entry.id);
        m_entries.erase(it);
    } else if (const auto next = std::exchange(entry.queued, std::nullopt)) {
        // The entry becomes pending again here. Three shows A, B and C before the first reply send
        // A, then only C, as C has overwritten B in the queue.
        notify(key, next->first, next->second);
    }
}

void DesktopNotifier::close(const QString &key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    if (it->pending) {
        it->queued.reset();
        it->closeQueued = true;
        return;
    }
    sendClose(it->id);
    m_entries.erase(it);
}

void DesktopNotifier::sendClose(uint id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call, kCallTimeoutMs);
}

std::optional<uint> DesktopNotifier::idOf(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    // An entry whose first Notify is unanswered still has id 0 and counts as not shown.
    if (it == m_entries.constEnd() || it->id == 0)
        return std::nullopt;
    return it->id;
}

std::optional<QString> DesktopNotifier::keyOf(uint id) const
{
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        if (it->id == id)
            return it.key();
    return std::nullopt;
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    if (action != kDefaultAction)
        return;
    if (const auto key = keyOf(id))
        emit activated(*key);
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    // The notification is gone (expired, dismissed, clicked): the next message makes a new one.
    const auto key = keyOf(id);
    // While a replacement is pending the entry must stay, because its reply still has to find it
    // here.
    if (key && !m_entries.value(*key).pending)
        m_entries.remove(*key);
}

void DesktopNotifier::reportUnavailable(const QString &reason)
{
    if (std::exchange(m_unavailableLogged, true))
        return;
    logLine(QStringLiteral("[Notify] No notification service: ") + reason);
}
