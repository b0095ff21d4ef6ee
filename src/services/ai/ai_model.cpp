/*
 * Joins a fixed table of chat services with a profile's host and console settings to give complete
 * AIModel values. Listing and lookup both walk the table and build their results through one
 * helper, so the settings are read again on each call and nothing is cached here. A host that
 * fails its check does not remove the service: it keeps its place, with an empty address. The
 * request format is chosen separately, from the id alone.
 */
#include "services/ai/ai_model.h"

#include "core/logging.h"
#include "services/ai/ai_service_settings.h"

namespace {

// The fixed part of a service, with its public addresses as the defaults of the settings.
struct ServiceRow
{
    const char16_t *id;
    const char16_t *name;
    const char16_t *emoji;
    const char16_t *color;
    // Appended directly to the checked host, which has no trailing slash, so it must begin with
    // one. For Gemini it is only the first part of the path; the request builder adds the model
    // name.
    const char16_t *path;
    const char16_t *model;
    const char16_t *defaultHost;
    const char16_t *defaultConsole;
};

// The order of the rows is the order of ids() and all(). A new row also needs its id in familyOf,
// or its family will be Unknown.
constexpr ServiceRow kServices[] = {
    {u"claude", u"Claude", u"🟣", u"#7C3AED", u"/v1/messages", u"claude-sonnet-4-6-latest",
        u"https://api.anthropic.com", u"https://console.anthropic.com"},
    {u"chatgpt", u"ChatGPT", u"🟢", u"#10A37F", u"/v1/chat/completions", u"gpt-5.4",
        u"https://api.openai.com", u"https://platform.openai.com"},
    {u"gemini", u"Gemini", u"🔵", u"#4285F4", u"/v1beta/models", u"gemini-3.1-pro-preview",
        u"https://generativelanguage.googleapis.com", u"https://aistudio.google.com"},
    {u"grok", u"Grok", u"⚫", u"#1D1D1F", u"/v1/chat/completions", u"grok-4-1-fast-reasoning",
        u"https://api.x.ai", u"https://console.x.ai"},
    {u"glm", u"GLM-5", u"🟦", u"#3478F6", u"/api/paas/v4/chat/completions", u"glm-5",
        u"https://open.bigmodel.cn", u"https://open.bigmodel.cn"},
    {u"minimax", u"MiniMax", u"\u24C2\uFE0F", u"#FF3D00", u"/v1/chat/completions", u"MiniMax-M2.5",
        u"https://api.minimax.chat", u"https://platform.minimaxi.com"},
    {u"deepseek", u"DeepSeek", u"🐳", u"#4D6BFE", u"/chat/completions", u"deepseek-chat",
        u"https://api.deepseek.com", u"https://platform.deepseek.com"},
    {u"qwen", u"Qwen", u"🟣", u"#615CED", u"/compatible-mode/v1/chat/completions", u"qwen3.5-plus",
        u"https://dashscope.aliyuncs.com", u"https://bailian.console.aliyun.com"},
};

QString text(const char16_t *s)
{
    return QString::fromUtf16(s);
}

AIModel modelOf(const ServiceRow &row, const PreferencesStore &prefs)
{
    const QString id = text(row.id);
    QString why;
    const auto host = AIServiceSettings::host(prefs, id, text(row.defaultHost), &why);
    if (!host)
        logLine(QStringLiteral("[AI] The host setting of %1 is not usable (%2); its requests will fail")
                    .arg(id, why));
    // Designated initialisers must follow the declaration order of AIModel's fields. The empty
    // apiUrl is what tells users of the model that the host was refused.
    return AIModel{
        .id = id,
        .name = text(row.name),
        .emoji = text(row.emoji),
        .color = text(row.color),
        .apiUrl = host ? *host + text(row.path) : QString(),
        .model = text(row.model),
        .consoleUrl = AIServiceSettings::console(prefs, id, text(row.defaultConsole)),
    };
}

} // namespace

// The comparison is exact, including case: "claude" gives Claude, while "Claude" gives Unknown.
AIFamily AIModel::familyOf(const QString &id)
{
    if (id == u"claude")
        return AIFamily::Claude;
    if (id == u"gemini")
        return AIFamily::Gemini;
    for (const char16_t *member : {u"chatgpt", u"grok", u"glm", u"minimax", u"deepseek", u"qwen"}) {
        if (id == QStringView(member))
            return AIFamily::ChatCompletions;
    }
    return AIFamily::Unknown;
}

QStringList AIModels::ids()
{
    QStringList out;
    for (const ServiceRow &row : kServices)
        out.append(text(row.id));
    return out;
}

QList<AIModel> AIModels::all(const PreferencesStore &prefs)
{
    QList<AIModel> out;
    for (const ServiceRow &row : kServices)
        out.append(modelOf(row, prefs));
    return out;
}

std::optional<AIModel> AIModels::find(const PreferencesStore &prefs, const QString &id)
{
    // Only the matching row is turned into a model, so the settings of other services are neither
    // read nor reported in the log.
    for (const ServiceRow &row : kServices) {
        if (id == QStringView(row.id))
            return modelOf(row, prefs);
    }
    return std::nullopt;
}
