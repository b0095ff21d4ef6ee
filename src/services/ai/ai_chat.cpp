/*
 * Runs one AI conversation, held in m_messages and stored in the database. send goes through a
 * fixed order: key look-up, saving a new conversation, saving the question, the request, saving
 * the answer. The object may be deleted during any of these waits, so later steps work on local
 * copies and touch members only after a QPointer test.
 */
#include "services/ai/ai_chat.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "core/logging.h"
#include "services/ai/ai_client.h"
#include "services/ai/ai_key_store.h"

#include <QPointer>
#include <QUuid>

namespace {

const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");

AIChat::SendResult outcome(AIChat::Outcome kind, QString text = QString(), bool keyRefused = false)
{
    return AIChat::SendResult{kind, std::move(text), keyRefused};
}

// Runs one store step; its failure as the text the user sees, nullopt when it succeeded.
QCoro::Task<std::optional<QString>> storeStep(QCoro::Task<> write, QString failurePrefix)
{
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        const QString detail = errorText(e);
        logLine(QStringLiteral("[AI] Could not store the exchange: ") + detail);
        co_return failurePrefix + detail;
    }
    co_return std::nullopt;
}

AIConversation newConversation(const QString &id, const AIModel &model, const QString &firstText, const QDateTime &now)
{
    return AIConversation{id, model.id, AIConversation::titleFor(firstText), now};
}

} // namespace

// Without a stored conversation a new id is made here, but nothing is written until the first
// send.
AIChat::AIChat(AIModel model, std::optional<AIConversation> conversation, AIDatabase db, AIKeyStore &keys,
    AIClient &client, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_conversationId(conversation ? conversation->id : QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_wasStored(conversation.has_value())
    , m_db(std::move(db))
    , m_keys(keys)
    , m_client(client)
    , m_clock(clock)
{
}

QCoro::Task<> AIChat::load()
{
    // Fixed at construction: a conversation begun here has its messages in memory already, even
    // after it was saved.
    if (!m_wasStored)
        co_return;
    QPointer<AIChat> self(this);
    // Received in a local, since m_messages may be gone when the wait ends.
    QList<AIMessage> stored = co_await m_db.loadMessages(m_conversationId);
    if (!self)
        co_return;
    m_messages = std::move(stored);
    emit changed();
}

void AIChat::append(const AIMessage &message)
{
    m_messages.append(message);
}

// Static and given the QPointer, so a send can still report its failure text after the chat was
// deleted.
AIChat::SendResult AIChat::failed(const QPointer<AIChat> &self, const QString &text, bool keyRefused)
{
    if (self)
        self->finish();
    return outcome(Outcome::Failed, text, keyRefused);
}

void AIChat::finish()
{
    m_loading = false;
    m_sending = false;
    emit changed();
}

QCoro::Task<AIChat::SendResult> AIChat::send(QString input)
{
    const QString text = input.trimmed();
    if (text.isEmpty() || m_loading || m_sending)
        co_return outcome(Outcome::Ignored);
    // Set before the first wait, so a second call during the key look-up is ignored.
    m_sending = true;

    // What the steps after each wait need, should this object be deleted meanwhile.
    const QPointer<AIChat> self(this);
    const AIModel model = m_model;
    const QString conversationId = m_conversationId;
    AIDatabase db = m_db;
    AIClient &client = m_client;
    const Clock &clock = m_clock;
    QList<AIMessage> history = m_messages;
    // Tested before the question is added: only an empty history makes this send save the
    // conversation itself.
    const bool first = history.isEmpty();

    // Stays unset when reading throws, so that case ends as NeedsKey, like a missing key.
    std::optional<QString> key;
    try {
        key = co_await m_keys.usableKey(model.id);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AI] Could not read the key of ") + model.id + QStringLiteral(": ")
            + errorText(e));
    }
    // Nothing is stored yet, so a chat deleted by now simply drops the text.
    if (!self)
        co_return outcome(Outcome::Ignored);
    if (!key) {
        // m_loading was not set yet, so there is no change to announce.
        m_sending = false;
        co_return outcome(Outcome::NeedsKey);
    }

    const QDateTime now = clock.now();
    const AIMessage question = AIMessage::create(conversationId, kUser, text, now);
    // A failure here leaves m_messages empty, so the next send counts as the first again and
    // retries saving the conversation.
    if (first) {
        const std::optional<QString> failure = co_await storeStep(
            db.saveConversation(newConversation(conversationId, model, text, now)), QStringLiteral("无法保存对话："));
        if (failure)
            co_return failed(self, *failure);
    }
    // From here on the exchange is finished and stored even when nobody waits for it.
    history.append(question);
    if (self) {
        append(question);
        m_loading = true;
        emit sendStarted();
        emit changed();
    }
    const std::optional<QString> questionFailure
        = co_await storeStep(db.saveMessage(question), QStringLiteral("无法保存消息："));
    if (questionFailure)
        co_return failed(self, *questionFailure);

    // At this point history already ends with the question, which is also passed separately as
    // text.
    const AIResult result = co_await client.callAI(model, *key, text, history);
    if (!result.ok)
        co_return failed(self, result.text, result.keyRefused);
    // The clock is read again, so the answer carries the time it arrived, not that of the
    // question.
    const AIMessage answer = AIMessage::create(conversationId, kAssistant, result.text, clock.now());
    const std::optional<QString> answerFailure
        = co_await storeStep(db.saveMessage(answer), QStringLiteral("无法保存回复："));
    if (answerFailure)
        co_return failed(self, *answerFailure);
    // The answer is shown only once it is stored. With the chat gone it stays stored, and the
    // result is still Replied.
    if (self) {
        append(answer);
        finish();
    }
    co_return outcome(Outcome::Replied, result.text);
}
