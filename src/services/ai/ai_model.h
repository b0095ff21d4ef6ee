#pragma once

#include <QList>
#include <QString>

#include <optional>

class PreferencesStore;

// How a service is spoken to: the form of the request and where the reply sits in the answer.
enum class AIFamily {
    Claude,          // x-api-key, "content"[0]."text"
    Gemini,          // newest text only, key also in the query, "candidates"[0]...
    ChatCompletions, // "choices"[0]."message"."content"
    Unknown,         // an id outside the table: sent like the others, answered "未知响应格式"
};

// One AI chat service the user can talk to. The fixed fields come from the table of services;
// the API host part of apiUrl and the console address come from the profile's settings
// (AIServiceSettings).
struct AIModel
{
    QString id;         // "claude": stored with conversations and part of the key's name
    QString name;       // "Claude": titles and failure texts
    QString emoji;
    QString color;      // "#7C3AED"
    QString apiUrl;     // host + path; empty when the host setting is unusable
    QString model;      // the model identifier sent to the service
    QString consoleUrl; // the service's console page, shown with failures

    AIFamily family() const { return familyOf(id); }
    static AIFamily familyOf(const QString &id);
};

// The eight services in display order, with the profile's hosts and console addresses.
namespace AIModels {

// The ids of the table, in display order.
QStringList ids();
QList<AIModel> all(const PreferencesStore &prefs);
std::optional<AIModel> find(const PreferencesStore &prefs, const QString &id);

} // namespace AIModels
