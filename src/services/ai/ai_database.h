#pragma once

#include "services/ai/ai_conversation.h"
#include "services/ai/ai_message.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DatabaseWorker;
class SqlConnection;

// The AI conversations and their messages, in "ai_chat.db" inside a documents directory (the
// caller passes Profile::documentsDir()).
//
// Every instance for the same file shares one connection on one worker thread (the worker the
// chat database uses too); it is opened by the first operation. Operations return tasks that
// complete on the calling (GUI) thread in the order they were called. Failures are thrown as
// DatabaseError (a record that does not fit its row included) and not caught here, except that
// the two list queries give an empty list when the file cannot be opened at all. Copies share
// the connection; a copy may outlive the object it was made from.
class AIDatabase
{
public:
    explicit AIDatabase(const QString &documentsDir);

    // documentsDir + "/ai_chat.db" ("" when no documents directory was given).
    QString path() const;
    // Opens the file when it is not open yet (throws AISchema::OpenError).
    QCoro::Task<> open();

    // The service's conversations, newest first (the later saved first among equal times).
    QCoro::Task<QList<AIConversation>> loadConversations(QString modelId);
    // The conversation's messages, oldest first (the earlier saved first among equal times).
    QCoro::Task<QList<AIMessage>> loadMessages(QString conversationId);
    // One conversation by its id, nullopt when there is none.
    QCoro::Task<std::optional<AIConversation>> findConversation(QString conversationId);
    // Insert; a row with the same id is replaced.
    QCoro::Task<> saveConversation(AIConversation conversation);
    QCoro::Task<> saveMessage(AIMessage message);
    // The conversation's messages first, then the conversation (one transaction).
    QCoro::Task<> deleteConversation(QString conversationId);

private:
    QCoro::Task<> write(std::function<void(SqlConnection &)> work);

    std::shared_ptr<DatabaseWorker> m_worker;
};
