#pragma once

#include <QString>

#include <optional>

class PreferencesStore;

// Where each AI service is reached and where its console page is: settings of the profile
// ("aiHost/<id>", "aiConsole/<id>"), overridden by the environment (OSKEL_AI_HOST_<ID>,
// OSKEL_AI_CONSOLE_<ID>, the id in upper case), with the services' public addresses as defaults.
//
// A host is a base address: "https://host[:port]" and an optional path prefix. Because the API
// key travels with every request, plain "http://" is accepted for loopback hosts only (local
// fakes and test servers); any other value makes the service unusable rather than sending the
// key somewhere unintended.
namespace AIServiceSettings {

QString hostKey(const QString &serviceId);
QString consoleKey(const QString &serviceId);

// The base address without a trailing "/", or nullopt when the effective value is unusable
// (the reason in *why).
std::optional<QString> host(const PreferencesStore &prefs, const QString &serviceId,
    const QString &defaultHost, QString *why = nullptr);
QString console(const PreferencesStore &prefs, const QString &serviceId, const QString &defaultConsole);

// The checked form of a base address (see above), or nullopt with the reason in *why.
std::optional<QString> checkedHost(const QString &value, QString *why = nullptr);

} // namespace AIServiceSettings
