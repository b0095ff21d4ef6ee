/*
 * Turns configuration text into a table of entries, each with its line number for later messages.
 * read() loads the file and leaves the rest to parse(), which stops at the first bad line. Both
 * write the reason through error without checking it, so it must not be null.
 */
#include "config_file.h"

#include <QFile>
#include <QStringList>

std::optional<ConfigFile> ConfigFile::read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return parse(path, QString::fromUtf8(file.readAll()), error);
}

std::optional<ConfigFile> ConfigFile::parse(const QString &path, const QString &text, QString *error)
{
    ConfigFile config{path, {}};
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // Only the first "=" separates: "a = b=c" gives key "a" and value "b=c".
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals).trimmed();
        // Built before the checks because where() needs its line number, counted from 1.
        const Entry entry{line.mid(equals + 1).trimmed(), i + 1};
        if (equals < 0 || key.isEmpty()) {
            *error = QStringLiteral("%1: expected \"key = value\"").arg(config.where(entry));
            return std::nullopt;
        }
        // A repeated key is an error rather than an override, and the message names the earlier
        // line.
        if (config.entries.contains(key)) {
            *error = QStringLiteral("%1: \"%2\" is already set on line %3")
                         .arg(config.where(entry), key)
                         .arg(config.entries.value(key).line);
            return std::nullopt;
        }
        config.entries.insert(key, entry);
    }
    return config;
}
