#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Tells when a file may have changed: written in place, replaced (editors write a new file and
// rename it over the old one), created, removed, also when its folder only appears later. It
// watches the file and its folder, or the nearest folder above that exists, and follows them as
// they come and go. A burst of notifications (an editor's temporary file, a truncate and a write)
// comes out as one changed().
class WatchedFile : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSettleMs = 50;

    explicit WatchedFile(QString path, QObject *parent = nullptr);

    const QString &path() const { return m_path; }

signals:
    void changed();

private:
    void onNotified();
    void rewatch();

    QString m_path;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};
