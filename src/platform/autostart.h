#pragma once

#include <QString>
#include <QStringList>

// The session's autostart entry for the desktop client: DIR/oskel.desktop (DIR is
// ~/.config/autostart for the user), which starts the client hidden in the tray with the
// arguments it was started with ("oskel --hidden --profile …"). Present means on.
class Autostart
{
public:
    static inline const QString kHiddenArgument = QStringLiteral("--hidden");

    // command: the program and its arguments, as the client was started (a --hidden among
    // them is dropped; the entry adds its own).
    Autostart(QString directory, QStringList command);
    // The user's ~/.config/autostart (XDG_CONFIG_HOME), for this program and its arguments.
    static Autostart forThisProgram(const QStringList &arguments);

    QString filePath() const { return m_directory + QStringLiteral("/oskel.desktop"); }
    bool isEnabled() const;
    // Writes or removes the entry; false with the reason when the file could not be.
    bool setEnabled(bool on, QString *error = nullptr) const;

    // The Exec value of a desktop entry for these arguments: quoted where the format asks, with
    // the key file's own escapes.
    static QString execLine(const QStringList &command);

private:
    QString m_directory;
    QStringList m_command;
};
