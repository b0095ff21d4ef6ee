#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct AIModel;

// The Chinese texts the user sees when a request to an AI service fails.
namespace AIErrorText {

// The text for an answer whose status is not 200.
QString friendlyError(const AIModel &model, int statusCode, const QByteArray &body);
// The detail of an error body: "error"."message", else "error"."msg", else the top-level
// "message", when that value is a text; nullopt when the body is not JSON or the lookup fails.
std::optional<QString> detailOf(const QByteArray &body);

// No complete answer within the time limit.
QString timedOut(const AIModel &model);
// No answer at all (no network, unknown host, refused connection, unusable address).
QString networkFailed();
// A 200 answer without a reply text where the service's form puts it.
QString unexpectedReply(const AIModel &model);
// A key that cannot be sent (control characters).
QString unusableKey();

} // namespace AIErrorText
