#pragma once

#include "models/chat_message.h"
#include "models/chat_user.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class AuthService;
class ChatService;

// The steps a front end takes the same way wherever a user starts them: the home screen's
// add-contact dialog, opening a conversation, finding a held message, fetching an attachment.
// The desktop screens and oskel-cli both call these; nothing here shows or prints anything.
namespace ChatActions {

// The user whose name is the trimmed text, else the user whose id it is. No value when the text
// is empty or no user answers to it (a failed look-up counts as not found).
QCoro::Task<std::optional<ChatUser>> findUserByNameOrId(AuthService &auth, QString text);

// As the add-contact dialog: the user found by name or id becomes a contact and a key exchange
// with it is started without waiting. No value when no user was found ("用户未找到").
QCoro::Task<std::optional<ChatUser>> addContactByNameOrId(AuthService &auth, ChatService &chat,
                                                          QString text);

// True when the id names one of the user's groups (its conversation is a group conversation).
bool isGroup(const ChatService &chat, const QString &id);

// Opening a conversation as the home and chat screens do: it becomes the active chat, a read
// receipt goes to the peer (to the group id for a group), and for a one-to-one conversation a
// key exchange runs. The key exchange is waited for when no session key for the peer is held
// yet, so that the next message is already encrypted; otherwise it is only started.
QCoro::Task<> openConversation(ChatService &chat, QString id, bool isGroup);

// One page of the stored conversation (a contact's or a group's), oldest first: the newest 50
// messages, or with beforeId the 50 just older than that message (none when it is not part of
// the conversation). Throws DatabaseError.
QCoro::Task<QList<ChatMessage>> storedPage(ChatService &chat, QString conversationId, QString beforeId = QString());

// The message with that id in the conversation: among the held messages, then in the stored
// history, page by page from the newest. No value when the conversation has no such message.
QCoro::Task<std::optional<ChatMessage>> findMessage(ChatService &chat, QString conversationId,
                                                    QString messageId);

// The attachment's bytes as the chat screen fetches them: when the server path ends in ".enc",
// ChatService::downloadDecryptedFile with the key of the other side of the conversation (the
// sender, or the receiver for an own message); otherwise a plain GET of the file's address
// without the session's token, status 200 giving the body ("[Download] Error: " logged when no
// answer came). No value when the message has no file or the download failed.
QCoro::Task<std::optional<QByteArray>> downloadAttachment(ChatService &chat, ChatMessage message);

} // namespace ChatActions
