#pragma once

#include "services/ai/ai_message.h"
#include "services/ai/ai_model.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The one request sent per user message, and where each family puts the reply.
namespace AIRequest {

struct Request
{
    QString url; // carries the key for Gemini: never log it
    QMap<QString, QString> headers;
    QByteArray body; // UTF-8 JSON text
};

// Claude: "x-api-key" and "anthropic-version"; every other family "Authorization: Bearer".
// Gemini: address apiUrl/model:generateContent?key=KEY and only the newest text; the others:
// address apiUrl and exactly "model" and "messages" (every message in order, role and content).
Request build(const AIModel &model, const QString &key, const QString &newestText,
    const QList<AIMessage> &messages);

// The reply text of a 200 answer of the family, nullopt when it is not where the family puts it
// (or not a text). An id outside the table answers "未知响应格式".
std::optional<QString> replyText(AIFamily family, const nlohmann::ordered_json &answer);

} // namespace AIRequest
