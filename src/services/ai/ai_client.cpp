#include "services/ai/ai_client.h"

#include "core/clock.h"
#include "core/logging.h"
#include "services/ai/ai_error_text.h"
#include "services/ai/ai_request.h"
#include "services/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// A key with a line break or another control character would break the request's headers.
bool isSendable(const QString &key)
{
    return !key.isEmpty() && std::none_of(key.cbegin(), key.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
}

void logOutcome(const AIModel &model, const QString &outcome)
{
    logLine(QStringLiteral("[AI] ") + model.name + QStringLiteral(" request ") + outcome);
}

AIResult failure(const AIModel &model, const QString &why, QString text, bool keyRefused = false)
{
    logOutcome(model, QStringLiteral("failed: ") + why);
    return AIResult::failure(std::move(text), keyRefused);
}

// The statuses with which a service turns the key away.
bool refusesTheKey(int status)
{
    return status == 401 || status == 403;
}

// The result of an answer that arrived in time.
AIResult interpret(const AIModel &model, const HttpResponse &response)
{
    if (response.status != 200) {
        return failure(model, QStringLiteral("HTTP %1").arg(response.status),
            AIErrorText::friendlyError(model, response.status, response.body), refusesTheKey(response.status));
    }
    // UTF-8 whatever the answer declares: the parser refuses anything else.
    const Json answer = Json::parse(response.body.cbegin(), response.body.cend(), nullptr, false);
    std::optional<QString> reply;
    if (!answer.is_discarded())
        reply = AIRequest::replyText(model.family(), answer);
    if (!reply)
        return failure(model, QStringLiteral("no reply in the answer"), AIErrorText::unexpectedReply(model));
    logOutcome(model, QStringLiteral("answered"));
    return AIResult::reply(std::move(*reply));
}

// Whatever an answer echoed of the key does not reach the user's screen.
AIResult withoutKey(AIResult result, const QString &key)
{
    if (!result.ok && !key.isEmpty())
        result.text.replace(key, QStringLiteral("***"));
    return result;
}

// Aborts every request of the manager and notes why.
std::function<void()> abortAll(QPointer<QNetworkAccessManager> nam, std::shared_ptr<bool> timedOut)
{
    return [nam, timedOut] {
        *timedOut = true;
        if (!nam)
            return;
        const auto replies = nam->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        for (QNetworkReply *reply : replies)
            reply->abort();
    };
}

} // namespace

AIClient::AIClient(TimerSource &timers)
    : m_timers(timers)
{
}

QCoro::Task<AIResult> AIClient::callAI(AIModel model, QString key, QString newestText, QList<AIMessage> messages)
{
    if (!isSendable(key))
        co_return failure(model, QStringLiteral("unusable key"), AIErrorText::unusableKey(), true);
    if (model.apiUrl.isEmpty())
        co_return failure(model, QStringLiteral("no usable address"), AIErrorText::networkFailed());
    const AIRequest::Request request = AIRequest::build(model, key, newestText, messages);

    // A manager of its own: the time limit aborts exactly this request, and nothing follows a
    // redirect (the key would go along).
    const std::unique_ptr<QNetworkAccessManager, LaterDeleter> nam(new QNetworkAccessManager);
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const auto timedOut = std::make_shared<bool>(false);
    const std::unique_ptr<Timer> limit = m_timers.create();
    limit->setCallback(abortAll(QPointer<QNetworkAccessManager>(nam.get()), timedOut));
    limit->start(kTimeLimitMs);

    HttpClient http(*nam);
    std::optional<HttpResponse> response;
    try {
        response = co_await http.post(request.url, request.headers, request.body);
    } catch (const std::exception &) {
        // No answer; the reason text may carry the address (and with it a key): not logged.
    }
    limit->stop();
    if (*timedOut)
        co_return failure(model, QStringLiteral("timed out"), AIErrorText::timedOut(model));
    if (!response)
        co_return failure(model, QStringLiteral("no answer"), AIErrorText::networkFailed());
    co_return withoutKey(interpret(model, *response), key);
}
