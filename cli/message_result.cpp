/*
 * Turns a posted message into the result of its command. It registers the message with the
 * delivery tracker and, outside the shell, waits a limited time for the server's answer.
 */
#include "message_result.h"

#include "cli_session.h"
#include "delivery_tracker.h"
#include "human_text.h"

#include "services/chat/chat_service.h"

namespace MessageResult {

QCoro::Task<CommandResult> sent(CommandContext &context, ChatMessage message)
{
    DeliveryTracker &deliveries = context.session.deliveries();
    // Tracking must come before the wait: an untracked message is not pending, so waitFor() would
    // find nothing to wait for.
    deliveries.track(message);
    if (!context.inShell) {
        co_await deliveries.waitFor(message.id, CliSession::kRelayWait);
        // The copy still has the status from posting; the refreshed one decides the result and is
        // printed.
        message.status = deliveries.status(message.id, message.status);
        if (message.status == MessageStatus::failed) {
            const QString reason = deliveries.refusal(message.id);
            co_return CommandResult::failed(reason.isEmpty() ? QStringLiteral("消息发送失败") : reason,
                                            message.toJson());
        }
        if (!DeliveryTracker::isAcknowledged(message.status))
            co_return CommandResult::failed(QStringLiteral("服务器未确认收到消息，下次连接时将自动重发"),
                                            message.toJson());
    }
    co_return CommandResult::ok(message.toJson(),
                                {QStringLiteral("已发送: ") + HumanText::message(message, context.session.chat())});
}

} // namespace MessageResult
