#pragma once

#include "models/chat_message.h"

#include <QString>

#include <optional>

// When an incoming message becomes a desktop notification, and what it says. Pure logic: the
// caller gathers the window's state and the names.
namespace NotificationPolicy {

// What the user can see of the main window.
struct WindowPresence
{
    bool visible = false;
    bool minimized = false;
    bool active = false; // has the keyboard focus
};

// A message as the notification needs it.
struct Incoming
{
    const ChatMessage &message;
    QString conversationId;
    QString ownId;
    QString senderName;               // the display-name rule for the sender
    std::optional<QString> groupName; // set for a group message
};

struct Notice
{
    QString title;
    QString body;
};

// "[加密消息]": the body of a message whose text could not be decrypted.
QString unreadableBody();

// True when the user would not see the message arrive: the window is hidden, minimised or
// unfocused, or another conversation is open in it (the home screen's list shows it).
bool userAway(const WindowPresence &window, const std::optional<QString> &openConversation,
              const QString &conversationId);

// The sender's name, or for a group "group — sender".
QString titleFor(const QString &senderName, const std::optional<QString> &groupName);
// The home screen's preview line of the message; never the text of one that failed to decrypt.
QString bodyFor(const ChatMessage &message);

// The notice for a message from someone else while the user is away; none otherwise.
std::optional<Notice> noticeFor(const Incoming &incoming, const WindowPresence &window,
                                const std::optional<QString> &openConversation);

// The notice that a contact's public key changed (shown whether or not the user is away: a
// swapped key is worth an interruption).
Notice keyChangeNotice(const QString &contactName);

} // namespace NotificationPolicy
