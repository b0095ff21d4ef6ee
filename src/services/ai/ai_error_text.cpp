/*
 * Chooses the user's text for a failed request, by status code for an answered one and by kind of
 * failure for the rest. Only 400 and the statuses without a text of their own add the detail that
 * detailOf() finds in the body. That detail is the service's own wording and may echo the key,
 * which AIClient masks in the finished text.
 */
#include "services/ai/ai_error_text.h"

#include "services/ai/ai_model.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// The member's value when present and not null.
const Json *member(const Json &object, const char *key)
{
    // Null counts as absent so that the next place is tried: {"error":{"message":null,"msg":"x"}}
    // yields "x".
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString withDetail(QString text, const std::optional<QString> &detail)
{
    if (detail)
        text += QStringLiteral("：") + *detail;
    return text;
}

} // namespace

std::optional<QString> AIErrorText::detailOf(const QByteArray &body)
{
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which the
    // object check below turns away.
    const Json data = Json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!data.is_object())
        return std::nullopt;
    // Points into data, so it must not be used after this function; the returned text is a copy.
    const Json *chosen = nullptr;
    if (const Json *error = member(data, "error")) {
        if (!error->is_object())
            return std::nullopt; // the lookup inside a non-object fails
        chosen = member(*error, "message");
        if (!chosen)
            chosen = member(*error, "msg");
    }
    if (!chosen)
        chosen = member(data, "message");
    // The first value present decides even when it is no text: {"error":{"message":5,"msg":"x"}}
    // gives nullopt, not "x".
    if (!chosen || !chosen->is_string())
        return std::nullopt;
    return QString::fromStdString(chosen->get<std::string>());
}

QString AIErrorText::friendlyError(const AIModel &model, int statusCode, const QByteArray &body)
{
    switch (statusCode) {
    case 400:
        return withDetail(QStringLiteral("请求格式错误"), detailOf(body));
    case 401:
        return QStringLiteral("API Key 无效或已过期，请检查后重新输入");
    case 402:
        return QStringLiteral("账户余额不足，请前往 ") + model.name + QStringLiteral(" 平台充值\n") + model.consoleUrl;
    case 403:
        return QStringLiteral("没有访问权限，请检查 API Key 是否有对应模型的权限");
    case 404:
        return QStringLiteral("模型 \"") + model.model + QStringLiteral("\" 不存在或已下线，请检查模型名称");
    case 429:
        return QStringLiteral("请求过于频繁，请稍后再试");
    case 500:
        return model.name + QStringLiteral(" 服务器内部错误，请稍后再试");
    case 502:
    case 503:
        return model.name + QStringLiteral(" 服务暂时不可用，请稍后再试");
    default:
        // Status 418 with the body {"message":"x"} gives "请求失败 (418)：x".
        return withDetail(QStringLiteral("请求失败 (%1)").arg(statusCode), detailOf(body));
    }
}

QString AIErrorText::timedOut(const AIModel &model)
{
    return QStringLiteral("请求超时，") + model.name + QStringLiteral(" 服务器响应时间过长，请稍后再试");
}

QString AIErrorText::networkFailed()
{
    return QStringLiteral("网络连接失败，请检查网络设置后重试");
}

QString AIErrorText::unexpectedReply(const AIModel &model)
{
    return model.name + QStringLiteral(" 返回了无法识别的回复，请稍后再试");
}

QString AIErrorText::unusableKey()
{
    return QStringLiteral("API Key 含有无效字符，请检查后重新输入");
}
