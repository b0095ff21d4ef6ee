#pragma once

#include "services/ai/ai_message.h"
#include "services/ai/ai_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class TimerSource;

// What one request to an AI service came to: the reply text, or a failure with the text for
// the user (never containing the key). keyRefused marks a failure caused by the key itself (the
// service answered 401 or 403, or the key cannot be sent): the user should enter another one.
struct AIResult
{
    bool ok = false;
    QString text;
    bool keyRefused = false;

    static AIResult reply(QString text) { return AIResult{true, std::move(text)}; }
    static AIResult failure(QString text, bool keyRefused = false)
    {
        return AIResult{false, std::move(text), keyRefused};
    }
};

// Sends one user message to an AI service and takes the reply out of its answer. A request
// waits at most 60 seconds (timed by the given timer source) for the complete answer; nothing
// is retried, and redirects are not followed. Log lines name the service and the outcome only:
// never the key, a URL, or a body.
class AIClient
{
public:
    static constexpr qint64 kTimeLimitMs = 60'000;

    // The timer source must outlive every request.
    explicit AIClient(TimerSource &timers);

    // One request for the conversation's newest user message. messages is the whole
    // conversation, oldest first, ending with that message; Gemini is sent only newestText.
    QCoro::Task<AIResult> callAI(AIModel model, QString key, QString newestText, QList<AIMessage> messages);

private:
    TimerSource &m_timers;
};
