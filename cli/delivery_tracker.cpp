/*
 * Keeps the latest delivery status of each message handed to track() and lets callers wait until
 * it is no longer being sent. Signals of the chat service feed onStatus(), which updates the
 * tables and then emits changed(), the signal both waits are built on. A message has to be tracked
 * first, because news about unknown ids is dropped.
 */
#include "delivery_tracker.h"

#include "wait_until.h"

#include "services/chat/chat_service.h"

DeliveryTracker::DeliveryTracker(ChatService &chat, QObject *parent)
    : QObject(parent)
{
    connect(&chat, &ChatService::messageStatusChanged, this,
            [this](const QString &, const QString &messageId, MessageStatus status) { onStatus(messageId, status); });
    connect(&chat, &ChatService::messageRefused, this,
            [this](const QString &, const QString &messageId, const QString &reason) {
                if (m_last.contains(messageId))
                    m_refusals.insert(messageId, reason);
            });
}

bool DeliveryTracker::isAcknowledged(MessageStatus status)
{
    // A failed message is neither acknowledged here nor pending in isPendingStatus().
    return status != MessageStatus::sending && status != MessageStatus::failed;
}

void DeliveryTracker::track(const ChatMessage &message)
{
    m_last.insert(message.id, message.status);
    if (isPendingStatus(message.status))
        m_pending.insert(message.id, message.status);
}

MessageStatus DeliveryTracker::status(const QString &messageId, MessageStatus fallback) const
{
    return m_last.value(messageId, fallback);
}

void DeliveryTracker::onStatus(const QString &messageId, MessageStatus status)
{
    if (!m_last.contains(messageId))
        return;
    // Both tables are updated before changed() goes out, so a waiting condition sees the new
    // state. A status of sending makes a settled message pending again.
    m_last.insert(messageId, status);
    if (!isPendingStatus(status))
        m_pending.remove(messageId);
    else
        m_pending.insert(messageId, status);
    emit changed();
}

QCoro::Task<bool> DeliveryTracker::waitFor(QString messageId, std::chrono::milliseconds timeout)
{
    // Failure ends this wait too, so callers read status() afterwards to tell it from an
    // acknowledgement.
    const std::function<bool()> acknowledged = [this, messageId] { return !isPending(messageId); };
    co_return co_await waitUntil(this, &DeliveryTracker::changed, acknowledged, timeout);
}

QCoro::Task<bool> DeliveryTracker::waitForAll(std::chrono::milliseconds timeout)
{
    const std::function<bool()> allAcknowledged = [this] { return m_pending.isEmpty(); };
    co_return co_await waitUntil(this, &DeliveryTracker::changed, allAcknowledged, timeout);
}
