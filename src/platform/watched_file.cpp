#include "platform/watched_file.h"

#include <QFileInfo>

namespace {

// The folder of path, or the nearest one above it that exists.
QString nearestFolder(const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    return folder;
}

} // namespace

WatchedFile::WatchedFile(QString path, QObject *parent)
    : QObject(parent)
    , m_path(QFileInfo(path).absoluteFilePath())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &WatchedFile::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &WatchedFile::onNotified);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &WatchedFile::onNotified);
    rewatch();
}

void WatchedFile::onNotified()
{
    rewatch();
    m_settle.start();
}

void WatchedFile::rewatch()
{
    const QString folder = nearestFolder(m_path);
    const QStringList folders = m_watcher.directories();
    for (const QString &watched : folders) {
        if (watched != folder)
            m_watcher.removePath(watched);
    }
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    // A replaced file is a new one: watch it again (the watcher drops a path whose file went).
    const QStringList files = m_watcher.files();
    if (!files.isEmpty())
        m_watcher.removePaths(files);
    if (QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
}
