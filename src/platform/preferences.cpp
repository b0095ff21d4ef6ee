/*
 * Keeps string preferences either in an INI file or in a hash, where a missing key reads as
 * nullopt. The file version syncs after each change, so a setter that returns normally has already
 * reached the disk.
 */
#include "platform/preferences.h"

#include "platform/store_error.h"

SettingsPreferences::SettingsPreferences(const QString &iniPath)
    : m_settings(iniPath, QSettings::IniFormat)
{
}

std::optional<QString> SettingsPreferences::value(const QString &key) const
{
    const QVariant v = m_settings.value(key);
    // Validity, not emptiness, marks a missing key: a stored empty string comes back as an empty
    // string.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void SettingsPreferences::setValue(const QString &key, const QString &value)
{
    m_settings.setValue(key, value);
    syncOrThrow();
}

void SettingsPreferences::remove(const QString &key)
{
    m_settings.remove(key);
    syncOrThrow();
}

void SettingsPreferences::syncOrThrow()
{
    // QSettings reports write errors through its status only, so the status is read after the sync
    // has tried the file.
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw StoreError("cannot write preferences file " + m_settings.fileName().toStdString());
}

std::optional<QString> MemoryPreferences::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

void MemoryPreferences::setValue(const QString &key, const QString &value)
{
    m_values.insert(key, value);
}

void MemoryPreferences::remove(const QString &key)
{
    m_values.remove(key);
}
