/*
 * Carries out user actions that take several steps across the session, the chat service and the
 * database. The functions are free coroutines without state of their own; they build on each
 * other, as adding a contact uses the user search and finding a message walks through storedPage.
 * The services are passed by reference, so a QPointer guards them where they are needed again
 * after a wait.
 */
#include "services/chat/chat_actions.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/net/http_client.h"
#include "services/storage/database_service.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace ChatActions {

QCoro::Task<std::optional<ChatUser>> findUserByNameOrId(AuthService &auth, QString text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        co_return std::nullopt;
    QPointer<AuthService> session(&auth);
    // The two look-ups differ in where the text goes: first as the name with no id, then as the
    // id. A user whose name matches therefore wins over another whose id is the same text.
    const std::optional<QString> noId;
    const std::optional<QString> name = wanted;
    std::optional<ChatUser> user = co_await auth.findUser(noId, name);
    if (!user && session)
        user = co_await session->findUser(name);
    co_return user;
}

QCoro::Task<std::optional<ChatUser>> addContactByNameOrId(AuthService &auth, ChatService &chat, QString text)
{
    QPointer<ChatService> service(&chat);
    std::optional<ChatUser> user = co_await findUserByNameOrId(auth, std::move(text));
    // If the service went away during the search, the found user is still returned but is not
    // added as a contact.
    if (!user || !service)
        co_return user;
    service->addContact(*user);
    service->initiateKeyExchange(user->id);
    co_return user;
}

bool isGroup(const ChatService &chat, const QString &id)
{
    return chat.group(id) != nullptr;
}

QCoro::Task<> openConversation(ChatService &chat, QString id, bool isGroup)
{
    chat.setActiveChat(id, isGroup);
    chat.sendReadReceipt(id);
    if (isGroup)
        co_return;
    AuthService *auth = chat.auth();
    // With a key already held, or with no session bound, the exchange is started and its task
    // dropped, so opening the conversation does not wait for it.
    if (auth && !auth->e2e().hasSessionKey(id))
        co_await chat.initiateKeyExchange(id);
    else
        chat.initiateKeyExchange(id);
}

QCoro::Task<QList<ChatMessage>> storedPage(ChatService &chat, QString conversationId, QString beforeId)
{
    DatabaseService &db = chat.database();
    const QString ownId = chat.currentUserId().value_or(QString());
    // A group's history is found by its id alone, while a direct conversation needs both ends, the
    // contact's id and the user's own. Without a session the own id is an empty string.
    if (isGroup(chat, conversationId)) {
        if (beforeId.isEmpty())
            co_return co_await db.getGroupMessages(conversationId);
        co_return co_await db.getGroupMessagesBefore(conversationId, beforeId);
    }
    if (beforeId.isEmpty())
        co_return co_await db.getMessages(conversationId, ownId);
    co_return co_await db.getMessagesBefore(conversationId, ownId, beforeId);
}

QCoro::Task<std::optional<ChatMessage>> findMessage(ChatService &chat, QString conversationId, QString messageId)
{
    // The messages in memory are searched first, which needs no wait and covers messages the
    // database may not hold yet.
    for (const ChatMessage &message : chat.getMessages(conversationId))
        if (message.id == messageId)
            co_return message;
    QPointer<ChatService> service(&chat);
    try {
        QList<ChatMessage> page = co_await storedPage(chat, conversationId);
        // The loop ends at the first empty page. With 120 stored messages the pages hold 50, 50
        // and 20; an unknown id costs a fourth, empty one. The service is checked again after each
        // wait because the next page is asked through it.
        while (service && !page.isEmpty()) {
            for (const ChatMessage &message : std::as_const(page))
                if (message.id == messageId)
                    co_return message;
            // Pages are ordered oldest first, so the first entry marks where the next older page
            // has to end.
            const QString oldest = page.first().id;
            page = co_await storedPage(*service, conversationId, oldest);
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Load error: ") + errorText(e));
    }
    co_return std::nullopt;
}

namespace {

// A plain attachment is fetched by its address alone, without the session's token: a token the
// server no longer knows would turn the request away (401) although the file is public.
QCoro::Task<std::optional<QByteArray>> downloadPlain(QString address)
{
    // Both objects live in the coroutine's frame and so last until the reply has arrived.
    QNetworkAccessManager nam;
    HttpClient http(nam);
    try {
        const HttpResponse response = co_await http.get(address, {});
        if (response.status == 200)
            co_return response.body;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Download] Error: ") + errorText(e));
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> downloadAttachment(ChatService &chat, ChatMessage message)
{
    if (!message.file->fileUrl)
        co_return std::nullopt;
    const QString fileUrl = *message.file->fileUrl;
    if (fileUrl.endsWith(QLatin1String(".enc"))) {
        // The key belongs to the other side of the conversation: the receiver for an own message,
        // the sender for a received one.
        const QString peer = message.isMine() ? message.to : message.from;
        co_return co_await chat.downloadDecryptedFile(fileUrl, peer);
    }
    // Only a path on the own server: anything else would change the host of the address.
    if (!fileUrl.startsWith(u'/') || !chat.auth())
        co_return std::nullopt;
    co_return co_await downloadPlain(chat.auth()->constants().fileBaseUrl() + fileUrl);
}

} // namespace ChatActions
