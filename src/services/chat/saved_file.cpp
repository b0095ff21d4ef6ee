/*
 * Picks an unused file name in a folder and writes bytes to a path so that a failed write leaves
 * an existing file as it was.
 */
#include "services/chat/saved_file.h"

#include <QFileInfo>
#include <QSaveFile>

namespace SavedFile {

QString freePath(const QString &folder, const QString &name)
{
    const QString target = folder + u'/' + name;
    if (!QFileInfo::exists(target))
        return target;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot is no ending: ".env" gives ".env(1)", while "a.tar.gz" gives "a.tar(1).gz".
    const QString base = dot >= 1 ? name.left(dot) : name;
    const QString ending = dot >= 1 ? name.mid(dot) : QString();
    for (int counter = 1;; ++counter) {
        // Joined, not formatted: a name may itself hold "%1".
        const QString candidate = folder + u'/' + base + u'(' + QString::number(counter) + u')' + ending;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

std::optional<QString> write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile fills a temporary file, and only commit() puts it at the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace SavedFile
