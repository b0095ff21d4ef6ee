/*
 * Builds the HTTP request for each family of AI service and finds the reply text in the parsed
 * answer. The family alone decides headers, address, body form and reply path, so build and
 * replyText must agree on it. Both work purely on their arguments and keep no state.
 */
#include "services/ai/ai_request.h"

#include "services/net/http_client.h"

#include <QUrl>

#include <initializer_list>
#include <variant>

namespace {

using Json = nlohmann::ordered_json;

Json jsonText(const QString &text)
{
    return text.toStdString();
}

Json geminiBody(const QString &newestText)
{
    Json part = Json::object();
    part["text"] = jsonText(newestText);
    Json content = Json::object();
    // The finished form is {"contents":[{"parts":[{"text":"..."}]}]}; array() makes the
    // one-element lists explicit, since a braced JSON value alone could be read as a copy.
    content["parts"] = Json::array({part});
    Json body = Json::object();
    body["contents"] = Json::array({content});
    return body;
}

Json messagesBody(const QString &model, const QList<AIMessage> &messages)
{
    // Starts as an array, so that a conversation without messages is sent as [] and not as null.
    Json list = Json::array();
    for (const AIMessage &message : messages) {
        Json entry = Json::object();
        entry["role"] = jsonText(message.role);
        entry["content"] = jsonText(message.content);
        list.push_back(std::move(entry));
    }
    Json body = Json::object();
    body["model"] = jsonText(model);
    body["messages"] = std::move(list);
    return body;
}

// Follows a path of member names and list positions; nullptr where it leaves the answer.
using Step = std::variant<const char *, std::size_t>;
// For {"content":[{"text":"Hi"}]} the path "content", 0, "text" ends at "Hi"; with an empty list
// it stops at position 0 and gives nullptr. The result points into root and must not outlive it.
const Json *walk(const Json &root, std::initializer_list<Step> path)
{
    const Json *at = &root;
    for (const Step &step : path) {
        if (const auto *name = std::get_if<const char *>(&step)) {
            if (!at->is_object())
                return nullptr;
            const auto it = at->find(*name);
            if (it == at->end())
                return nullptr;
            at = &*it;
        } else {
            const std::size_t index = std::get<std::size_t>(step);
            // The size is checked first because indexing a const JSON array past its end is
            // undefined behaviour, not an exception.
            if (!at->is_array() || at->size() <= index)
                return nullptr;
            at = &(*at)[index];
        }
    }
    return at;
}

} // namespace

AIRequest::Request AIRequest::build(
    const AIModel &model, const QString &key, const QString &newestText, const QList<AIMessage> &messages)
{
    Request request;
    request.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (model.family() == AIFamily::Claude) {
        request.headers.insert(QStringLiteral("x-api-key"), key);
        request.headers.insert(QStringLiteral("anthropic-version"), QStringLiteral("2023-06-01"));
    } else {
        request.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + key);
    }
    if (model.family() == AIFamily::Gemini) {
        // Percent-encoding keeps the key a single query value: "a&b" travels as "a%26b" instead of
        // starting a second parameter.
        request.url = model.apiUrl + u'/' + model.model + QStringLiteral(":generateContent?key=")
            + QString::fromLatin1(QUrl::toPercentEncoding(key));
        request.body = HttpClient::jsonBody(geminiBody(newestText));
    } else {
        request.url = model.apiUrl;
        request.body = HttpClient::jsonBody(messagesBody(model.model, messages));
    }
    return request;
}

std::optional<QString> AIRequest::replyText(AIFamily family, const Json &answer)
{
    const Json *reply = nullptr;
    switch (family) {
    case AIFamily::ChatCompletions:
        // Positions are written as std::size_t because a plain 0 is an int, which is neither
        // alternative of Step.
        reply = walk(answer, {"choices", std::size_t(0), "message", "content"});
        break;
    case AIFamily::Claude:
        reply = walk(answer, {"content", std::size_t(0), "text"});
        break;
    case AIFamily::Gemini:
        reply = walk(answer, {"candidates", std::size_t(0), "content", "parts", std::size_t(0), "text"});
        break;
    case AIFamily::Unknown:
        // Returned as a reply without looking at the answer, so the caller treats it as a success.
        return QStringLiteral("未知响应格式");
    }
    // get<std::string>() throws on any other JSON type, so a null or a number has to be sorted out
    // here.
    if (!reply || !reply->is_string())
        return std::nullopt;
    return QString::fromStdString(reply->get<std::string>());
}
