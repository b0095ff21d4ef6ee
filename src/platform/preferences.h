#pragma once

#include <QHash>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

// String keys to string values, not secret (user id, user name, public key, server address).
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QString> value(const QString &key) const = 0;
    // Both throw StoreError when the value cannot be made durable.
    virtual void setValue(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// The preferences of one profile, in an INI file.
class SettingsPreferences final : public PreferencesStore
{
public:
    explicit SettingsPreferences(const QString &iniPath);

    std::optional<QString> value(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

    QString fileName() const { return m_settings.fileName(); }

private:
    void syncOrThrow();

    mutable QSettings m_settings;
};

// For unit tests.
class MemoryPreferences final : public PreferencesStore
{
public:
    std::optional<QString> value(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

private:
    QHash<QString, QString> m_values;
};
