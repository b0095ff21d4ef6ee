#pragma once

#include "platform/notifications/notification_policy.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class ChatService;
class DesktopNotifier;
class Navigator;
class SystemTray;
class WindowManager;

// What the desktop shows of incoming messages outside the window: a notification per
// conversation for a message the user would miss (NotificationPolicy), replaced as further
// messages arrive and closed when the conversation is opened; a click on it shows the window
// and opens the conversation. A contact's changed key is told the same way, in its
// conversation's notification. The tray's tooltip follows the total of unread messages.
class MessageAlerts : public QObject
{
    Q_OBJECT

public:
    // tray may be null (no tray host).
    MessageAlerts(ChatService &chat, WindowManager &window, Navigator &navigator, DesktopNotifier &notifier,
                  SystemTray *tray, QObject *parent = nullptr);

    NotificationPolicy::WindowPresence presence() const;
    // The unread messages of every contact and group.
    static int totalUnread(const ChatService &chat);

private:
    void onMessage(const QString &conversationId, const ChatMessage &message);
    void onChatChanged();
    void onKeyChanged(const QString &contactId);
    void closeOpenConversation();
    void onActivated(const QString &conversationId);

    ChatService &m_chat;
    WindowManager &m_window;
    Navigator &m_navigator;
    DesktopNotifier &m_notifier;
    SystemTray *m_tray;
    QHash<QString, bool> m_isGroup; // conversations with a notification: whether each is a group
    std::optional<QString> m_openConversation;
};
