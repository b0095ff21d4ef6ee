#pragma once

#include "services/ai/ai_conversation.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_message.h"
#include "services/ai/ai_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AIClient;
class AIKeyStore;
class Clock;

// One conversation with one AI service, as the conversation screen holds it: its messages, the
// loading flag, and the sending of each new user message with both sides stored.
//
// The conversation is stored with its first message (titled after it), even when the request
// for it fails. A reply is stored even when this object is deleted while the request runs; the
// key store, client and clock must outlive it and its sends.
class AIChat : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString conversationId READ conversationId CONSTANT)

public:
    enum class Outcome {
        Ignored,  // empty text, or a send already running: nothing happened
        NeedsKey, // no key (or an empty one) stored for the service: ask for one
        Replied,  // text is the reply
        Failed,   // text is the failure text for the user
    };
    struct SendResult
    {
        Outcome outcome = Outcome::Ignored;
        QString text;
        bool keyRefused = false; // Failed because the service refused the key (AIResult)
    };

    // conversation: the stored conversation to continue, or nullopt for a new one (a new id).
    AIChat(AIModel model, std::optional<AIConversation> conversation, AIDatabase db, AIKeyStore &keys,
        AIClient &client, const Clock &clock, QObject *parent = nullptr);

    const AIModel &model() const { return m_model; }
    QString conversationId() const { return m_conversationId; }
    const QList<AIMessage> &messages() const { return m_messages; }
    bool isLoading() const { return m_loading; }

    // Loads the stored messages of the conversation it was opened with (throws DatabaseError).
    QCoro::Task<> load();

    // Sends the trimmed text: stores the conversation (first message) and the user message,
    // sets the loading flag (sendStarted), calls the service and stores the reply. A database
    // failure before the request is a failure of its own text; the loading flag is cleared in
    // every outcome.
    QCoro::Task<SendResult> send(QString input);

signals:
    // The messages or the loading flag changed.
    void changed();
    // The user message was added and the request is about to go out (the input can be cleared).
    void sendStarted();

private:
    void append(const AIMessage &message);
    void finish();
    // Ends a send in failure: clears the flags when the chat still exists.
    static SendResult failed(const QPointer<AIChat> &self, const QString &text, bool keyRefused = false);

    const AIModel m_model;
    const QString m_conversationId;
    const bool m_wasStored;
    AIDatabase m_db;
    AIKeyStore &m_keys;
    AIClient &m_client;
    const Clock &m_clock;
    QList<AIMessage> m_messages;
    bool m_loading = false;
    bool m_sending = false; // from the first wait of a send to its end (covers the key look-up)
};
