#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The lines of an oskel-server configuration file: "key = value", one a line, keys named as the
// long options without their dashes ("max-frame-bytes = 2048"). Lines starting with "#" or ";"
// and blank lines are skipped; white space around keys and values is dropped. It knows nothing
// of the keys themselves: ServerOptions checks them against its one table of options.
struct ConfigFile
{
    struct Entry
    {
        QString value;
        int line = 0;
    };

    QString path;
    QHash<QString, Entry> entries;

    // "FILE:LINE" for messages about an entry.
    QString where(const Entry &entry) const { return QStringLiteral("%1:%2").arg(path).arg(entry.line); }

    // The file's entries; nullopt with a reason when it cannot be read, a line has no "=" or no
    // key, or a key comes twice.
    static std::optional<ConfigFile> read(const QString &path, QString *error);
    static std::optional<ConfigFile> parse(const QString &path, const QString &text, QString *error);
};
