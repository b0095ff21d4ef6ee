#include "screens/ai/ai_screen_texts.h"

#include "services/ai/ai_model.h"

QVariantMap AIScreenTexts::service(const AIModel &model)
{
    return QVariantMap{
        {QStringLiteral("id"), model.id},
        {QStringLiteral("name"), model.name},
        {QStringLiteral("emoji"), model.emoji},
        {QStringLiteral("color"), model.color},
        {QStringLiteral("model"), model.model},
        {QStringLiteral("consoleUrl"), model.consoleUrl},
    };
}

QString AIScreenTexts::listTitle(const AIModel &model)
{
    return model.name + QStringLiteral(" 对话");
}

QString AIScreenTexts::chatTitle(const AIModel &model)
{
    return model.emoji + u' ' + model.name;
}

QString AIScreenTexts::conversationDate(const QDateTime &createdAt)
{
    return createdAt.toLocalTime().date().toString(QStringLiteral("yyyy/M/d"));
}

QString AIScreenTexts::keyDialogTitle(const AIModel &model)
{
    return QStringLiteral("输入 ") + model.name + QStringLiteral(" API Key");
}

QString AIScreenTexts::keyHint(const QString &serviceId)
{
    if (serviceId == u"claude")
        return QStringLiteral("sk-ant-...");
    if (serviceId == u"gemini")
        return QStringLiteral("AIza...");
    if (serviceId == u"grok")
        return QStringLiteral("xai-...");
    if (serviceId == u"minimax")
        return QStringLiteral("eyJ...");
    return QStringLiteral("sk-...");
}
