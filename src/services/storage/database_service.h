#pragma once

#include "models/chat_group.h"
#include "models/chat_message.h"
#include "models/chat_user.h"
#include "services/storage/database_job.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class DatabaseWorker;
class QObject;
class SqlConnection;

// The chat database: messages, contacts and groups in "oskel.db" inside a documents directory
// (the caller passes Profile::documentsDir()), so that conversations and lists survive restarts.
//
// Every operation runs on the file's worker thread (one per file, one connection, shared by all
// services of that file) and returns a task that completes on the calling (GUI) thread; results
// come back in the order the operations were called. Nothing is opened until the first
// operation. Every failure (opening, a statement, an unreadable row) is thrown as DatabaseError
// out of the awaited task; a failed opening is tried again by the next operation. The service
// catches nothing: its caller logs and carries on.
class DatabaseService
{
public:
    explicit DatabaseService(const QString &documentsDir);
    ~DatabaseService();
    DatabaseService(const DatabaseService &) = delete;
    DatabaseService &operator=(const DatabaseService &) = delete;

    // documentsDir + "/oskel.db" ("" when no documents directory was given).
    QString path() const;
    // The worker that owns the file's connection (tests, benchmarks).
    DatabaseWorker &worker() const { return *m_worker; }

    // Opens the database when it is not open yet (creating or upgrading the file); the other
    // operations do this by themselves.
    QCoro::Task<> open();

    // Inserts the message's row; a row with the same id is replaced.
    QCoro::Task<> insertMessage(ChatMessage message);
    // insertMessage without a wait per message, for rows that arrive in bursts: the row joins
    // the others queued in this event-loop turn, which go to the worker together when the loop
    // turns, when a few hundred are waiting (a long turn keeps the worker busy meanwhile), or
    // before the next operation of this service, so that operations still run in the
    // order they were called. Each row is a job of its own (a bad row fails alone). done follows
    // on this thread with the row's error (null when it was written; DatabaseCancelled when the
    // service went first). A service that goes away sends its queued rows first.
    using RowDone = std::function<void(std::exception_ptr error)>;
    void queueMessage(const ChatMessage &message, RowDone done);
    // Marks the message read.
    QCoro::Task<> updateMessageStatus(QString messageId);
    QCoro::Task<> setMessageStatus(QString messageId, MessageStatus status);
    QCoro::Task<> deleteMessage(QString messageId);
    // isGroup: every message of the group; otherwise every message sent or received by the
    // user id (their group messages included).
    QCoro::Task<> deleteConversation(QString id, bool isGroup = false);

    // Inserts the contact's row; a row with the same id is replaced.
    QCoro::Task<> saveContact(ChatUser user);
    QCoro::Task<> deleteContact(QString userId);
    // Inserts the group's row; a row with the same id is replaced. A member id containing ","
    // is refused (DatabaseError): the members column could not be read back.
    QCoro::Task<> saveGroup(ChatGroup group);
    QCoro::Task<> deleteGroup(QString groupId);

    // The 50 newest messages between the two users (both directions), oldest first.
    QCoro::Task<QList<ChatMessage>> getMessages(QString peerId, QString ownId);
    // The 50 newest messages of the group, oldest first.
    QCoro::Task<QList<ChatMessage>> getGroupMessages(QString groupId);
    // The newest pages of many conversations read in one go (the same 50 newest, oldest first,
    // as getMessages and getGroupMessages): one page per peer id, then one per group id, in the
    // order given.
    struct Pages
    {
        QList<QList<ChatMessage>> peers;
        QList<QList<ChatMessage>> groups;
    };
    QCoro::Task<Pages> getNewestPages(QStringList peerIds, QString ownId, QStringList groupIds);
    // The 50 messages of the conversation just older than the given one, oldest first; empty
    // when the message is not part of the conversation.
    QCoro::Task<QList<ChatMessage>> getMessagesBefore(
        QString peerId, QString ownId, QString beforeMessageId);
    QCoro::Task<QList<ChatMessage>> getGroupMessagesBefore(
        QString groupId, QString beforeMessageId);
    // The ids of the `count` messages from others stored last, newest first.
    QCoro::Task<QStringList> recentReceivedIds(QString ownId, int count);
    // The user's own messages whose status is sending (to be sent again), in the order they were made.
    QCoro::Task<QList<ChatMessage>> pendingOwnMessages(QString ownId);

    // Every contact, by user name ascending.
    QCoro::Task<QList<ChatUser>> loadContacts();
    // Every group.
    QCoro::Task<QList<ChatGroup>> loadGroups();

private:
    struct QueuedRows
    {
        std::vector<ChatMessage> messages;
        std::vector<RowDone> done;
    };
    // Hands the queued rows to the worker (nothing when none are queued).
    void sendQueued();
    static QCoro::Task<> reportQueued(
        QCoro::Task<std::vector<std::exception_ptr>> written, std::vector<RowDone> done);

    QCoro::Task<> write(std::function<void(SqlConnection &)> work);
    template<typename T>
    QCoro::Task<T> read(std::function<T(SqlConnection &)> work);

    std::shared_ptr<DatabaseWorker> m_worker;
    // What this service's callers wait for; when the service goes, their waits end at once
    // (DatabaseCancelled) while the queued work still runs.
    DatabaseWaits m_waits;
    QueuedRows m_queued;
    // The receiver of the end-of-turn call that sends queued rows; it goes with the service.
    std::unique_ptr<QObject> m_turnEnd;
    bool m_sendScheduled = false;
};
