/*
 * Builds the text lines for users, contacts, groups and messages, with two spaces between the main
 * fields. contact() extends the line made by user(), and message() asks the chat service for the
 * sender's name. Optional parts are appended only when there is something to show, so the number
 * of fields varies.
 */
#include "human_text.h"

#include "services/chat/chat_service.h"

namespace HumanText {

namespace {

const QString kGap = QStringLiteral("  ");

QString senderName(const ChatMessage &message, const ChatService &chat)
{
    if (message.isMine())
        return QStringLiteral("我");
    // An unknown sender gives a null pointer here and falls through to the shortened id; an id
    // under 8 characters is shown whole.
    if (const ChatUser *contact = chat.contact(message.from))
        return contact->username;
    return message.from.left(8);
}

} // namespace

QString user(const ChatUser &user)
{
    return user.username + kGap + user.id + kGap + (user.online ? QStringLiteral("在线") : QStringLiteral("离线"));
}

QString contact(const ChatUser &contact)
{
    QString line = user(contact);
    // Zero is left out; 3 unread messages add "未读 3" after the online state.
    if (contact.unread > 0)
        line += kGap + QStringLiteral("未读 %1").arg(contact.unread);
    if (contact.lastPreview)
        line += kGap + *contact.lastPreview;
    return line;
}

QString group(const ChatGroup &group)
{
    QString line = group.name + kGap + group.id + kGap + QStringLiteral("%1位成员").arg(group.members.size());
    if (group.unread > 0)
        line += kGap + QStringLiteral("未读 %1").arg(group.unread);
    if (group.lastPreview)
        line += kGap + *group.lastPreview;
    return line;
}

QString message(const ChatMessage &message, const ChatService &chat)
{
    QString line = message.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + kGap + message.id + kGap
        + senderName(message, chat) + QStringLiteral(": ") + message.content;
    if (message.file->fileName)
        line += QStringLiteral(" [") + *message.file->fileName + u']';
    if (message.isMine())
        line += QStringLiteral("  (") + messageStatusName(message.status) + u')';
    return line;
}

} // namespace HumanText
