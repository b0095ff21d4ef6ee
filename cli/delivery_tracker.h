#pragma once

#include "models/chat_message.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>

class ChatService;

// The own messages of this run that the server has not acknowledged yet (status sending; the
// chat service sends them again after the next connection's first frame). A failed message is
// settled: it will not be sent again, and its reason is kept.
class DeliveryTracker : public QObject
{
    Q_OBJECT

public:
    explicit DeliveryTracker(ChatService &chat, QObject *parent = nullptr);

    // Follows the message while it is not acknowledged.
    void track(const ChatMessage &message);
    bool isPending(const QString &messageId) const { return m_pending.contains(messageId); }
    int pendingCount() const { return int(m_pending.size()); }
    // The last status seen for a followed message.
    MessageStatus status(const QString &messageId, MessageStatus fallback) const;
    // Why a followed message failed; empty when it did not.
    QString refusal(const QString &messageId) const { return m_refusals.value(messageId); }

    // Waits until that message (or every followed one) is acknowledged, for at most timeout.
    // True when nothing is left pending.
    QCoro::Task<bool> waitFor(QString messageId, std::chrono::milliseconds timeout);
    QCoro::Task<bool> waitForAll(std::chrono::milliseconds timeout);

    static bool isAcknowledged(MessageStatus status);
    // Neither acknowledged nor failed: still to be confirmed or sent again.
    static bool isPendingStatus(MessageStatus status) { return status == MessageStatus::sending; }

signals:
    void changed();

private:
    void onStatus(const QString &messageId, MessageStatus status);

    QHash<QString, MessageStatus> m_pending;
    QHash<QString, MessageStatus> m_last;
    QHash<QString, QString> m_refusals;
};
