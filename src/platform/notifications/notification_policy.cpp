/*
 * Decides whether an incoming message deserves a notice and words its title and body. noticeFor
 * ties the steps together: it drops messages without a sender or from the user, then asks
 * userAway, and only then composes the text.
 */
#include "platform/notifications/notification_policy.h"

#include "services/chat/message_exchange.h"

namespace NotificationPolicy {

QString unreadableBody()
{
    return QStringLiteral("[加密消息]");
}

bool userAway(const WindowPresence &window, const std::optional<QString> &openConversation,
              const QString &conversationId)
{
    if (!window.visible || window.minimized || !window.active)
        return true;
    // With no conversation open this is false, so a focused window showing none counts as present.
    // With A open, a message for B gives true.
    return openConversation && *openConversation != conversationId;
}

QString titleFor(const QString &senderName, const std::optional<QString> &groupName)
{
    return groupName ? *groupName + QStringLiteral(" — ") + senderName : senderName;
}

QString bodyFor(const ChatMessage &message)
{
    // File and voice messages skip the unreadable check and go straight to previewFor.
    if (message.type != MessageType::file && message.type != MessageType::voice
        && MessageExchange::isUnreadable(message.content))
        return unreadableBody();
    return MessageExchange::previewFor(message);
}

std::optional<Notice> noticeFor(const Incoming &incoming, const WindowPresence &window,
                                const std::optional<QString> &openConversation)
{
    if (incoming.message.from.isEmpty() || incoming.message.from == incoming.ownId)
        return std::nullopt;
    if (!userAway(window, openConversation, incoming.conversationId))
        return std::nullopt;
    return Notice{titleFor(incoming.senderName, incoming.groupName), bodyFor(incoming.message)};
}

Notice keyChangeNotice(const QString &contactName)
{
    return {contactName, QStringLiteral("对方的安全码已变更")};
}

} // namespace NotificationPolicy
