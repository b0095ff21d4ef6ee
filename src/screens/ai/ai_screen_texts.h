#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

struct AIModel;

// The texts the AI screens build from a service and from stored records.
namespace AIScreenTexts {

// What the screens show of a service: id, name, emoji, color, model, consoleUrl.
QVariantMap service(const AIModel &model);
// name + " 对话"
QString listTitle(const AIModel &model);
// emoji + " " + name
QString chatTitle(const AIModel &model);
// The day of a conversation: year/month/day without leading zeros ("2026/3/5").
QString conversationDate(const QDateTime &createdAt);
// "输入 " + name + " API Key"
QString keyDialogTitle(const AIModel &model);
// The usual beginning of the service's keys followed by an ellipsis ("sk-ant-...").
QString keyHint(const QString &serviceId);

} // namespace AIScreenTexts
