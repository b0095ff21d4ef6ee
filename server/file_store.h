#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class ServerDatabase;

// Uploaded files under <dataDir>/files. Each is stored under a fresh random name (128 bits in
// hex, plus a checked extension, ".enc" kept) that is also its address: "/files/<name>".
// Nothing of the client's name reaches the file system. Files and folder are the server's alone.
class FileStore
{
public:
    struct Stored
    {
        QString url;       // "/files/<name>"
        qint64 size = 0;
        QString fileName;  // the client's name reduced to a plain base name
        QString mimeType;
    };
    struct Entry
    {
        QString path;
        qint64 size = 0;
        QByteArray servedType; // Content-Type to serve it with
    };

    FileStore(ServerDatabase &db, QString directory, std::function<qint64()> clock);

    bool open(QString *error);
    // A new empty file for an upload in progress (removed unless committed).
    std::unique_ptr<QFile> createTemp();
    // Moves a finished temporary file into place and records it.
    std::optional<Stored> commit(QFile &temp, const QString &clientName, const QString &ownerId);
    // nothing for a name that is malformed or unknown
    std::optional<Entry> find(const QString &storedName);
    // The bytes of all files the user stored (read once from the records, then kept up to date).
    qint64 storedBytes(const QString &ownerId);
    // The user's total is read from the records again at the next use (servers sharing the
    // database store files this one does not see).
    void recount(const QString &ownerId) { m_storedBytes.remove(ownerId); }

    static QString urlPrefix() { return QStringLiteral("/files/"); }
    static QString baseName(const QString &clientName);
    static QString mimeTypeFor(const QString &fileName);
    static bool isStoredName(const QString &name);

private:
    ServerDatabase &m_db;
    QString m_dir;
    std::function<qint64()> m_clock;
    QHash<QString, qint64> m_storedBytes;
};
