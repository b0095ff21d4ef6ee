/*
 * Turns a profile choice into paths and a secure-store name. One value decides it all: m_root is
 * empty for the default profile and otherwise an absolute, cleaned path that the other methods
 * build on. fromArguments() picks the profile, and ensureDirectories() makes the folders the path
 * methods name.
 */
#include "core/profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

Profile::Profile(const QString &dir)
    : m_root(dir.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(dir).absoluteFilePath()))
{
}

Profile Profile::fromArguments(QStringList &args)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // A last "--profile" with no value after it is left in args.
        if (arg == QLatin1String("--profile") && i + 1 < args.size()) {
            // Copied before the removal, since arg refers into args.
            const QString dir = args.at(i + 1);
            args.remove(i, 2);
            return Profile(dir);
        }
        if (arg.startsWith(QLatin1String("--profile="))) {
            // Skips the 10 characters of "--profile="; nothing after them gives the default
            // profile, whatever OSKEL_PROFILE holds.
            const QString dir = arg.mid(10);
            args.removeAt(i);
            return Profile(dir);
        }
        if (arg == QLatin1String("--"))
            break;
    }
    const QString env = qEnvironmentVariable("OSKEL_PROFILE");
    return env.isEmpty() ? Profile() : Profile(env);
}

QString Profile::preferencesFile() const
{
    if (!isDefault())
        return m_root + QStringLiteral("/preferences.ini");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/oskel/preferences.ini");
}

QString Profile::documentsDir() const
{
    if (!isDefault())
        return m_root + QStringLiteral("/documents");
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString Profile::tempDir() const
{
    if (!isDefault())
        return m_root + QStringLiteral("/tmp");
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/oskel");
}

// Built from the cleaned path, so "/a/b/../c" and "/a/c" share one name ending in 16 hex digits.
QString Profile::secureStoreService() const
{
    if (isDefault())
        return QStringLiteral("oskel");
    // The path itself may be long or hold characters a keyring shows badly; a short digest
    // keeps profiles apart.
    const QByteArray digest = QCryptographicHash::hash(m_root.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("oskel-profile-") + QString::fromLatin1(digest);
}

bool Profile::ensureDirectories() const
{
    QDir dir;
    // The preferences entry is a file, so its parent folder is made instead.
    const QStringList paths{QFileInfo(preferencesFile()).absolutePath(), documentsDir(), tempDir()};
    for (const QString &path : paths)
        if (!dir.mkpath(path))
            return false;
    return true;
}
