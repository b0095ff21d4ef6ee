/*
 * Connects chat events to desktop notifications keyed by conversation id, and to the tray's unread
 * count. A message or a changed key adds an entry to m_isGroup and shows a notice; opening the
 * conversation or activating the window on it removes the entry and closes the notice. The entry
 * also tells a later click which kind of conversation to open.
 */
#include "widgets/message_alerts.h"

#include "platform/notifications/desktop_notifier.h"
#include "screens/navigator.h"
#include "services/calls/call_signaling.h"
#include "services/chat/chat_service.h"
#include "widgets/system_tray.h"
#include "widgets/window_manager.h"

#include <QWindow>

MessageAlerts::MessageAlerts(ChatService &chat, WindowManager &window, Navigator &navigator,
                             DesktopNotifier &notifier, SystemTray *tray, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_window(window)
    , m_navigator(navigator)
    , m_notifier(notifier)
    , m_tray(tray)
{
    connect(&m_chat, &ChatService::messageAdded, this, &MessageAlerts::onMessage);
    connect(&m_chat, &ChatService::changed, this, &MessageAlerts::onChatChanged);
    connect(&m_chat, &ChatService::peerKeyChanged, this, &MessageAlerts::onKeyChanged);
    connect(&m_window.window(), &QWindow::activeChanged, this, [this] {
        // Switching back to the window brings no change of conversation, so a notice for the one
        // already open has to be closed here.
        if (m_window.window().isActive())
            closeOpenConversation();
    });
    connect(&m_notifier, &DesktopNotifier::activated, this, &MessageAlerts::onActivated);
    onChatChanged();
}

NotificationPolicy::WindowPresence MessageAlerts::presence() const
{
    const QWindow &window = m_window.window();
    return {.visible = window.isVisible(),
            .minimized = (window.windowStates() & Qt::WindowMinimized) != 0,
            .active = window.isActive()};
}

int MessageAlerts::totalUnread(const ChatService &chat)
{
    int total = 0;
    for (const ChatUser &contact : chat.contactList())
        total += contact.unread;
    for (const ChatGroup &group : chat.groupList())
        total += group.unread;
    return total;
}

void MessageAlerts::onMessage(const QString &conversationId, const ChatMessage &message)
{
    const ChatGroup *group = message.groupId ? m_chat.group(conversationId) : nullptr;
    // A message without a group id gets no group name; one whose group is not found uses the
    // conversation id as the name.
    const NotificationPolicy::Incoming incoming{
        .message = message,
        .conversationId = conversationId,
        .ownId = m_chat.currentUserId().value_or(QString()),
        .senderName = peerDisplayName(m_chat.contact(message.from), message.from),
        .groupName = group ? std::optional<QString>(group->name)
                           : (message.groupId ? std::optional<QString>(conversationId) : std::nullopt),
    };
    const auto notice = NotificationPolicy::noticeFor(incoming, presence(), m_chat.activeChatId());
    if (!notice)
        return;
    m_isGroup.insert(conversationId, message.groupId.has_value());
    m_notifier.show(conversationId, notice->title, notice->body);
}

void MessageAlerts::onKeyChanged(const QString &contactId)
{
    const auto notice = NotificationPolicy::keyChangeNotice(peerDisplayName(m_chat.contact(contactId), contactId));
    // Recorded as not a group because the id is a contact's. Unlike messages, this notice is shown
    // whatever the window's presence or the open conversation.
    m_isGroup.insert(contactId, false);
    m_notifier.show(contactId, notice.title, notice.body);
}

void MessageAlerts::onChatChanged()
{
    if (m_tray)
        m_tray->setUnreadCount(totalUnread(m_chat));
    // The signal also arrives when the open conversation is the same. With "a" open in an inactive
    // window, a new message's notice for "a" must survive such a change, so notices are closed
    // here only on a switch.
    if (m_chat.activeChatId() != m_openConversation) {
        m_openConversation = m_chat.activeChatId();
        closeOpenConversation();
    }
}

void MessageAlerts::closeOpenConversation()
{
    const std::optional<QString> &open = m_chat.activeChatId();
    // remove() is true only if an entry existed, so the notifier is called once per recorded
    // notice.
    if (open && m_isGroup.remove(*open))
        m_notifier.close(*open);
}

void MessageAlerts::onActivated(const QString &conversationId)
{
    // Read before the window is shown: activation or opening the conversation can remove the
    // entry. An id without one reads as false, a contact.
    const bool isGroup = m_isGroup.value(conversationId);
    m_window.show();
    if (m_chat.activeChatId() != conversationId)
        m_navigator.openConversation(conversationId, isGroup);
}
