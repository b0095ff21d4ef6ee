/*
 * Keeps uploads as files in one folder, with a row for each in the files table. An upload is
 * written to a file from createTemp(); commit() renames it to a fresh random name and records it,
 * and find() turns that name back into a path and content type. open() must come first, as it
 * creates the folder for temporaries. An owner's byte total is cached at its first query and
 * raised by later commits.
 */
#include "file_store.h"

#include "input_rules.h"
#include "secure_random.h"
#include "server_database.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace {
constexpr qsizetype maxNameChars = 255;
const QString incomingDir = QStringLiteral(".incoming");

// ".enc" when the name has it; else the last extension when it is short and plain.
QString storedSuffix(const QString &name)
{
    if (name.endsWith(QStringLiteral(".enc"), Qt::CaseInsensitive))
        return QStringLiteral(".enc");
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot starts no extension: ".bashrc" gives none, "a.tar.gz" gives ".gz" and
    // "photo.JPG" gives ".jpg".
    if (dot <= 0)
        return {};
    const QString ext = name.mid(dot + 1);
    return plain.match(ext).hasMatch() ? u'.' + ext.toLower() : QString();
}

// Inline only for pictures, sound and video; everything else is served as bytes.
QByteArray servedType(const QString &mime, const QString &name)
{
    // mimeTypeFor() looks past ".enc", so "a.png.enc" is recorded as image/png; without this check
    // its encrypted bytes would be served as a picture.
    if (name.endsWith(QStringLiteral(".enc")))
        return "application/octet-stream";
    // Image types outside this list, such as image/svg+xml, which can carry script, go out as
    // plain bytes.
    static const QStringList inlineTypes = {
        QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/bmp")};
    if (inlineTypes.contains(mime) || mime.startsWith(QStringLiteral("audio/"))
        || mime.startsWith(QStringLiteral("video/")))
        return mime.toLatin1();
    return "application/octet-stream";
}
} // namespace

FileStore::FileStore(ServerDatabase &db, QString directory, std::function<qint64()> clock)
    : m_db(db), m_dir(std::move(directory)), m_clock(std::move(clock))
{
}

bool FileStore::open(QString *error)
{
    QDir dir(m_dir);
    if (!dir.mkpath(incomingDir)) {
        *error = QStringLiteral("cannot create the file folder %1").arg(m_dir);
        return false;
    }
    // The execute bit is what lets the owner enter a folder.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFile::setPermissions(m_dir, ownerOnly)
        || !QFile::setPermissions(dir.filePath(incomingDir), ownerOnly)) {
        *error = QStringLiteral("cannot restrict the file folder %1").arg(m_dir);
        return false;
    }
    // Uploads cut off by an earlier stop.
    QDir incoming(dir.filePath(incomingDir));
    // Every file found here counts as a leftover, so open() must not run while an upload is in
    // progress.
    for (const QString &left : incoming.entryList(QDir::Files | QDir::Hidden))
        incoming.remove(left);
    return true;
}

std::unique_ptr<QFile> FileStore::createTemp()
{
    auto file = std::make_unique<QFile>(QDir(m_dir).filePath(incomingDir + u'/' + SecureRandom::hex(16)));
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return nullptr;
    return file;
}

QString FileStore::baseName(const QString &clientName)
{
    QString name = clientName;
    // Both separators count, whatever the client's system: "C:\docs\a.txt" gives "a.txt". With
    // neither, cut is -1 and the whole name stays.
    const qsizetype cut = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(cut + 1);
    QString clean;
    // Goes by code points, so surrogate pairs stay whole. Format characters are dropped because
    // some, like the right-to-left override, can disguise an extension.
    for (char32_t c : name.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (InputRules::isPrintable(one) && QChar::category(c) != QChar::Other_Format)
            clean += one;
    }
    clean = clean.trimmed();
    while (clean.startsWith(u'.'))
        clean.remove(0, 1);
    if (clean.isEmpty())
        return QStringLiteral("file");
    const QList<uint> chars = clean.toUcs4();
    // Keeps the end of the name, where the extension is: of 300 characters the first 45 go.
    if (chars.size() > maxNameChars)
        clean = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()) + chars.size() - maxNameChars, maxNameChars);
    return clean;
}

QString FileStore::mimeTypeFor(const QString &fileName)
{
    QString name = fileName;
    if (name.endsWith(QStringLiteral(".enc"), Qt::CaseInsensitive))
        name.chop(4);
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

bool FileStore::isStoredName(const QString &name)
{
    // 32 digits are the 16 random bytes in hex. The shape has no room for a slash, so find() may
    // join a matching name to the folder.
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}(\\.[a-z0-9]{1,10})?$"));
    return shape.match(name).hasMatch();
}

std::optional<FileStore::Stored> FileStore::commit(QFile &temp, const QString &clientName,
                                                  const QString &ownerId)
{
    // Closing flushes buffered data, so the size taken below is that of the whole file.
    temp.close();
    const QString display = baseName(clientName);
    const QString name = SecureRandom::hex(16) + storedSuffix(display);
    const QString mime = mimeTypeFor(display);
    if (!temp.rename(QDir(m_dir).filePath(name)))
        return std::nullopt;
    // After the rename, temp stands for the file under its new name; size() and the remove() below
    // act on that one.
    const qint64 size = temp.size();
    if (!m_db.run(QStringLiteral("INSERT INTO files (name, owner_id, size, mime_type, original_name,"
                                 " created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                  {name, ownerId, size, mime, display, m_clock()})) {
        temp.remove();
        return std::nullopt;
    }
    // Only a total already known is raised. Starting one here would count this file alone; left
    // out, it is summed from the records when next asked for.
    auto used = m_storedBytes.find(ownerId);
    if (used != m_storedBytes.end())
        *used += size;
    return Stored{urlPrefix() + name, size, display, mime};
}

std::optional<FileStore::Entry> FileStore::find(const QString &storedName)
{
    if (!isStoredName(storedName))
        return std::nullopt;
    std::optional<Entry> e;
    m_db.run(QStringLiteral("SELECT size, mime_type FROM files WHERE name = ?"), {storedName},
             [&](const ServerDatabase::Row &q) {
                 e = Entry{QDir(m_dir).filePath(storedName), q.integer(0), servedType(q.text(1), storedName)};
                 return false;
             });
    // A record whose file has gone from the folder counts as unknown.
    if (!e || !QFile::exists(e->path))
        return std::nullopt;
    return e;
}

qint64 FileStore::storedBytes(const QString &ownerId)
{
    const auto known = m_storedBytes.constFind(ownerId);
    if (known != m_storedBytes.constEnd())
        return *known;
    std::optional<qint64> total;
    // SUM over no rows is NULL, so COALESCE gives an owner without files a real 0, and an unset
    // total means that no row came back.
    m_db.run(QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM files WHERE owner_id = ?"), {ownerId},
             [&](const ServerDatabase::Row &q) {
                 total = q.integer(0);
                 return false;
             });
    if (!total)
        return 0; // not kept: asked again next time
    m_storedBytes.insert(ownerId, *total);
    return *total;
}
