/*
 * Coroutines that carry out user-level chat steps on the account and chat services, holding no
 * state of their own. Strings and messages come in by value, so they live in the coroutine across
 * a suspension. Services come in by reference and are watched through a QPointer where they are
 * used again after a wait.
 */
#include "services/chat_actions.h"

#include "services/auth_service.h"
#include "services/chat_service.h"

#include <QPointer>

namespace ChatActions {

QCoro::Task<std::optional<ChatUser>> findUserByNameOrId(AuthService &auth, QString text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        co_return std::nullopt;
    QPointer<AuthService> session(&auth);
    std::optional<ChatUser> user = co_await auth.findUser(std::nullopt, wanted);
    // The second lookup runs only when the first found nobody and the service outlived the wait.
    if (!user && session)
        user = co_await session->findUser(wanted);
    co_return user;
}

QCoro::Task<std::optional<ChatUser>> addContactByNameOrId(AuthService &auth, ChatService &chat, QString text)
{
    QPointer<ChatService> service(&chat);
    std::optional<ChatUser> user = co_await findUserByNameOrId(auth, std::move(text));
    // If the chat service went away during the lookup, the user found is still returned, but not
    // added as a contact.
    if (!user || !service)
        co_return user;
    service->addContact(*user);
    service->initiateKeyExchange(user->id);
    co_return user;
}

bool isGroup(const ChatService &chat, const QString &id)
{
    // An id the service does not know counts as not a group.
    return chat.group(id) != nullptr;
}

QCoro::Task<> openConversation(ChatService &chat, QString id)
{
    const bool group = isGroup(chat, id);
    chat.setActiveChat(id, group);
    chat.sendReadReceipt(id);
    if (group)
        co_return;
    AuthService *auth = chat.auth();
    // Only a missing session key makes the caller wait for the exchange; otherwise it is started
    // and not awaited.
    if (auth && !auth->e2e().hasSessionKey(id))
        co_await chat.initiateKeyExchange(id);
    else
        chat.initiateKeyExchange(id);
}

QCoro::Task<std::optional<ChatMessage>> findMessage(ChatService &chat, QString conversationId, QString messageId)
{
    QPointer<ChatService> service(&chat);
    const bool group = isGroup(chat, conversationId);
    // Each round searches what is loaded, then asks for older messages; a load that adds none ends
    // the search.
    for (;;) {
        for (const ChatMessage &message : service->getMessages(conversationId))
            if (message.id == messageId)
                co_return message;
        const int added = co_await service->loadOlderMessages(conversationId, group);
        if (!service || added == 0)
            co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> downloadAttachment(ChatService &chat, ChatMessage message)
{
    if (!message.fileUrl)
        co_return std::nullopt;
    // The peer is the other side of the message: its recipient when it is mine, its sender
    // otherwise.
    const QString peer = message.isMine() ? message.to : message.from;
    co_return co_await chat.downloadDecryptedFile(*message.fileUrl, peer);
}

} // namespace ChatActions
