/*
 * Joins one conversation of the chat service to its screen. The service's changed signal leads to
 * refresh(), which rebuilds the message rows and emits changed, so the header properties are read
 * again from the service. Actions go the other way, from the screen to the service under chatId().
 * Scroll-back and the jump to a message are coroutines that share m_loadingOlder and m_noOlder, so
 * that one page is loaded at a time.
 */
#include "screens/chat_controller.h"

#include "screens/contact_list_model.h"
#include "screens/encrypted_image.h"
#include "screens/screen_texts.h"
#include "services/auth_service.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"
#include "services/chat/draft_store.h"

#include <QCoroSignal>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

ChatController::ChatController(ChatService &chat, AuthService &auth, std::optional<ChatUser> contact,
                               std::optional<ChatGroup> group, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_auth(auth)
    , m_contact(std::move(contact))
    , m_group(std::move(group))
    , m_files(chat, [this](const QString &id) { return findMessage(id); })
{
    // If both are given, the group wins and the contact is dropped.
    if (m_group)
        m_contact.reset();
    connect(&m_chat, &ChatService::changed, this, &ChatController::refresh);
    connect(&m_chat, &ChatService::messageRefused, this,
            [this](const QString &conversationId, const QString &messageId, const QString &) {
                // The signal names its conversation; a refusal in another one is not announced on
                // this screen.
                if (conversationId != chatId())
                    return;
                // An empty message id is taken as a refusal of the text being sent: the flag tells
                // send(), which is still running, to return false.
                if (messageId.isEmpty()) {
                    m_sendRefused = true;
                    emit notice(QStringLiteral("消息过长，无法发送"), 2000);
                } else {
                    emit notice(QStringLiteral("消息发送失败"), 2000);
                }
            });
    // The disk is full or the database cannot be written: the message is shown but not kept.
    connect(&m_chat, &ChatService::messageNotStored, this,
            [this] { emit notice(QStringLiteral("消息未能保存到本地"), 3000); });
    // chatId() and isGroup() are evaluated here and handed over as values, so the contact or group
    // must be settled before this point.
    m_attachments = new AttachmentController(
        m_chat, {chatId(), isGroup(), m_auth.constants().fileBaseUrl(), [this](const QString &id) { return findMessage(id); }},
        this);
    connect(m_attachments, &AttachmentController::notice, this, &ChatController::notice);
    refresh();
}

void ChatController::setVoice(VoiceController *voice)
{
    m_voice = voice;
    m_voice->setParent(this);
    connect(m_voice, &VoiceController::notice, this, &ChatController::notice);
}

QString ChatController::chatId() const
{
    return m_group ? m_group->id : (m_contact ? m_contact->id : QString());
}

QString ChatController::chatName() const
{
    return m_group ? m_group->name : (m_contact ? m_contact->username : QString());
}

QString ChatController::initial() const
{
    return ScreenTexts::avatarInitial(chatName());
}

QString ChatController::avatarUrl() const
{
    std::optional<QString> path;
    // The service's current record goes before the copy given at construction, so a changed avatar
    // appears; only a group falls back to that copy.
    if (m_group) {
        const ChatGroup *current = m_chat.group(m_group->id);
        path = current ? current->avatarUrl : m_group->avatarUrl;
    } else if (const ChatUser *current = m_chat.contact(chatId())) {
        path = current->avatarUrl;
    }
    return fullFileUrl(m_auth.constants().fileBaseUrl(), path);
}

bool ChatController::contactOnline() const
{
    if (m_group)
        return false;
    if (const ChatUser *current = m_chat.contact(chatId()))
        return current->online;
    // Without a record in the service, the presence known at construction is used.
    return m_contact && m_contact->online;
}

bool ChatController::typing() const
{
    return m_chat.isTyping(chatId());
}

QString ChatController::statusText() const
{
    const ChatGroup *current = m_group ? m_chat.group(m_group->id) : nullptr;
    // Counted from the service's current group, or from the copy given at construction when the
    // service has none; a contact gives 0.
    const int members = m_group ? int((current ? current->members : m_group->members).size()) : 0;
    return ScreenTexts::statusLine(typing(), isGroup(), members, contactOnline()).text;
}

bool ChatController::statusTyping() const
{
    return typing();
}

bool ChatController::onlineDot() const
{
    return !isGroup() && contactOnline();
}

bool ChatController::empty() const
{
    return m_messages.rowCount() == 0;
}

void ChatController::refresh()
{
    const ChatService &chat = m_chat;
    m_messages.update(chat.getMessages(chatId()), isGroup(),
                      [&chat](const QString &id) -> std::optional<QString> {
                          // A sender who is not among the contacts yields no name here, and the
                          // list model is told so by the empty optional.
                          const ChatUser *user = chat.contact(id);
                          return user ? std::optional<QString>(user->username) : std::nullopt;
                      },
                      m_auth.constants().fileBaseUrl());
    emit changed();
}

void ChatController::opened()
{
    const QString id = chatId();
    m_chat.sendReadReceipt(id);
    if (!isGroup())
        m_chat.initiateKeyExchange(id);
}

QString ChatController::draft() const
{
    return m_drafts ? m_drafts->draft(chatId()) : QString();
}

void ChatController::textChanged(const QString &text)
{
    if (m_drafts) {
        // The comparison must come before setDraft, which would make the two equal every time.
        // Text equal to the kept draft is the field being filled on open, or being cleared after
        // send() emptied the draft; neither sends a typing notice.
        const bool restored = m_drafts->draft(chatId()) == text;
        m_drafts->setDraft(chatId(), text);
        if (restored)
            return;
    }
    if (text.isEmpty())
        return;
    m_chat.sendTyping(chatId(), isGroup() ? std::optional<QString>(chatId()) : std::nullopt);
}

bool ChatController::send(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    OutgoingMessage message;
    message.to = chatId();
    message.content = trimmed;
    if (isGroup())
        message.groupId = chatId();
    // A refusal is announced before sendMessage returns: the text then stays in the input.
    m_sendRefused = false;
    m_chat.sendMessage(std::move(message));
    // The flag is read and reset in one step. Returning here skips the clearing below, so the
    // draft survives along with the text in the input.
    if (std::exchange(m_sendRefused, false))
        return false;
    if (m_drafts)
        m_drafts->setDraft(chatId(), QString());
    return true;
}

std::optional<ChatMessage> ChatController::findMessage(const QString &id) const
{
    // A linear search that returns a copy, so the result stays valid when the service's list
    // changes later.
    for (const ChatMessage &m : m_chat.getMessages(chatId()))
        if (m.id == id)
            return m;
    return std::nullopt;
}

void ChatController::copyMessage(const QString &messageId)
{
    const auto message = findMessage(messageId);
    if (!message)
        return;
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(message->content);
    emit notice(QStringLiteral("已复制"), 1000);
}

void ChatController::pickerUnavailable(const QString &reason)
{
    ScreenTexts::logPickerUnavailable(QStringLiteral("[Download]"), reason);
    emit notice(ScreenTexts::pickerUnavailableNotice(), 4000);
}

void ChatController::deleteMessage(const QString &messageId)
{
    m_chat.deleteMessage(chatId(), messageId);
}

void ChatController::loadOlder()
{
    // The returned task is dropped; a QCoro task runs on without its handle.
    loadOlderTask();
}

QCoro::Task<> ChatController::loadOlderTask()
{
    // m_noOlder is never reset, so after one load that adds nothing, this controller asks for no
    // further pages.
    if (m_loadingOlder || m_noOlder)
        co_return;
    m_loadingOlder = true;
    emit loadingOlderChanged();
    // The controller can be destroyed while the load is awaited. The QPointer is then null, and no
    // member may be touched after the wait.
    QPointer<ChatController> self(this);
    const int added = co_await m_chat.loadOlderMessages(chatId(), isGroup());
    if (!self)
        co_return;
    // Both flags are set before the signal, because showMessageTask may be waiting on it and reads
    // them when it resumes.
    m_noOlder = added == 0;
    m_loadingOlder = false;
    emit loadingOlderChanged();
}

// Each pass searches the rows, then loads a page or waits for the one under way. If the message
// arrives with the second page, two searches miss, each followed by a load, and the third finds it
// and emits its row.
QCoro::Task<bool> ChatController::showMessageTask(QString messageId)
{
    QPointer<ChatController> self(this);
    for (;;) {
        // Fetched anew on each pass, since the rows can change during the waits below.
        const QList<RowListModel::Row> &rows = m_messages.rows();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.at(row).first().toString() == messageId) {
                emit messageShown(int(row));
                co_return true;
            }
        }
        // Tested after the search, so the rows are looked through once more before giving up.
        if (m_noOlder)
            co_return false;
        // During a load, loadOlderTask() returns at once without suspending, so awaiting it here
        // would spin this loop and block the event loop. Waiting for the signal lets the running
        // load finish.
        if (m_loadingOlder)
            co_await qCoro(this, &ChatController::loadingOlderChanged);
        else
            co_await loadOlderTask();
        if (!self)
            co_return false;
    }
}

EncryptedImageLoader *ChatController::createImageLoader(const QString &messageId, QObject *owner)
{
    const auto message = findMessage(messageId);
    auto *loader = new EncryptedImageLoader(m_chat, owner ? owner : this);
    // An unknown message still gives a loader, already put in its failed state, so the caller need
    // not handle null.
    if (message)
        loader->load(*message);
    else
        loader->fail();
    return loader;
}
