/*
 * Turns autostart on by writing a desktop entry and off by deleting it; the file's presence is the
 * only state. The constructor strips the hidden flag from the command and setEnabled() puts one
 * back right after the program. execLine() escapes in two layers: quoting per argument, then the
 * key file's escapes over the joined line.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

Autostart::Autostart(QString directory, QStringList command)
    : m_directory(std::move(directory))
    , m_command(std::move(command))
{
    m_command.removeAll(kHiddenArgument);
}

Autostart Autostart::forThisProgram(const QStringList &arguments)
{
    return Autostart(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QStringLiteral("/autostart"),
                     QStringList{QCoreApplication::applicationFilePath()} + arguments);
}

bool Autostart::isEnabled() const
{
    return QFile::exists(filePath());
}

bool Autostart::setEnabled(bool on, QString *error) const
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!on) {
        QFile file(filePath());
        // A missing entry already counts as off; only a failed remove() reaches fail().
        return !file.exists() || file.remove() || fail(file.errorString());
    }
    if (!QDir().mkpath(m_directory))
        return fail(QStringLiteral("cannot make %1").arg(m_directory));
    QStringList command = m_command;
    // Index 1 is just behind the program; an empty command gets index 0, as inserting past the end
    // is not allowed.
    command.insert(qMin<qsizetype>(1, command.size()), kHiddenArgument);
    // The old entry stays intact until commit() replaces it, and commit() also reports earlier
    // write errors.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(file.errorString());
    file.write(QStringLiteral("[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Tavrin\n"
                              "Comment=End-to-end encrypted messages and calls\n"
                              "Comment[zh_CN]=端到端加密安全通话\n"
                              "Exec=%1\n"
                              "Icon=oskel\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                   .arg(execLine(command))
                   .toUtf8());
    return file.commit() || fail(file.errorString());
}

QString Autostart::execLine(const QStringList &command)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList words;
    for (const QString &arg : command) {
        QString word = arg;
        // A lone percent sign would start a field code in Exec.
        word.replace(u'%', QStringLiteral("%%"));
        // An empty argument would vanish without quotes. For example, a b\c is quoted as "a b\\c",
        // and the last step doubles each backslash again to "a b\\\\c".
        if (word.isEmpty() || std::any_of(word.cbegin(), word.cend(), [](QChar c) { return reserved.contains(c); })) {
            QString quoted;
            for (QChar c : std::as_const(word)) {
                if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                    quoted += u'\\';
                quoted += c;
            }
            word = u'"' + quoted + u'"';
        }
        words << word;
    }
    // The key file's escapes come on top of the quoting.
    return words.join(u' ').replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"));
}
