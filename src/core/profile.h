#pragma once

#include <QString>
#include <QStringList>

// Where one client keeps its preferences, databases, temporary files and secure-store
// namespace. "--profile DIR" (or the environment variable OSKEL_PROFILE) puts everything under
// DIR so that several clients run side by side; without one the platform's standard locations
// are used.
class Profile
{
public:
    // The platform's standard locations.
    Profile() = default;
    // Everything under dir (made absolute).
    explicit Profile(const QString &dir);

    // "--profile DIR" or "--profile=DIR" from the arguments, else OSKEL_PROFILE, else the
    // default. The option is removed from args when found.
    static Profile fromArguments(QStringList &args);

    bool isDefault() const { return m_root.isEmpty(); }
    QString rootDir() const { return m_root; }

    QString preferencesFile() const;
    QString documentsDir() const;   // the chat and AI databases
    QString tempDir() const;        // recordings, downloaded and opened attachments
    // Service name under which this profile's secrets are kept in the secure store.
    QString secureStoreService() const;

    // Creates the directories above. False when one cannot be made.
    bool ensureDirectories() const;

private:
    QString m_root;
};
