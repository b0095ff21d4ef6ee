/*
 * Takes a multipart upload from an HTTP connection into the file store. UploadService refuses what
 * the request head alone rules out and otherwise makes an UploadReceiver, owned by the socket,
 * which feeds the body to its multipart reader in chunks. The reader's callbacks pick the file
 * part, count it against the size limit and quota and write it to a temporary file, which is
 * committed once the whole form has arrived. Receivers share the service's counts of active
 * uploads and arriving bytes, and give back their share when they end.
 */
#include "upload_receiver.h"

#include "api_text.h"
#include "file_store.h"
#include "json_util.h"
#include "server_log.h"

#include <QFile>
#include <QLocale>
#include <QTcpSocket>

using JsonUtil::Json;

UploadService::UploadService(FileStore &store, TokenCheck tokenCheck, UploadLimits limits)
    : m_store(store), m_tokenCheck(std::move(tokenCheck)), m_limits(limits)
{
}

namespace {
QString quotaText(qint64 quotaBytes)
{
    return ApiText::quotaExceeded(
        QLocale::c().formattedDataSize(quotaBytes, 0, QLocale::DataSizeTraditionalFormat));
}

// The refusal of a file that could not be written: no room left on the disk, or another failure.
std::pair<int, QString> writeFailure(const QFileDevice &file)
{
    if (file.error() == QFileDevice::ResourceError)
        return {507, ApiText::storageFull()};
    return {500, ApiText::internalError()};
}
} // namespace

qint64 UploadService::usedBytes(const QString &userId)
{
    // Arriving bytes count too, so that parallel uploads cannot each fill the same free room: with
    // 60 MB stored and 30 MB arriving, a quota of 100 MB leaves 10 MB.
    return m_store.storedBytes(userId) + m_arrivingBytes.value(userId);
}

bool UploadService::isUpload(const RequestHead &head)
{
    return head.method == "POST" && head.path == "/api/upload";
}

void UploadService::take(QTcpSocket *socket, const RequestHead &head)
{
    socket->read(head.length); // the head is already buffered; the body follows
    const std::optional<qint64> length = head.contentLength();
    // A refused client that did not wait for "100 Continue" is still sending its body.
    const qint64 unread = head.expectsContinue() || head.chunked() ? 0 : length.value_or(0);
    auto refuse = [socket, unread](int status, const QString &message) {
        HttpReply::error(socket, status, message, HttpReply::End::closing(unread));
    };
    // Checked first, so a client without a valid token gets 401 whatever else is wrong.
    const QByteArray token = HttpReply::bearerToken(head.header("authorization"));
    const std::optional<QString> user = token.isEmpty() ? std::nullopt : m_tokenCheck(token);
    if (!user)
        return refuse(401, ApiText::unauthorized());
    if (head.chunked() || !length || *length < 0)
        return refuse(411, ApiText::lengthRequired());
    // The length covers the form around the file too, so this is only a first bound; the file's
    // own bytes are counted against maxFileBytes as they arrive.
    if (*length > m_limits.maxFileBytes + m_limits.maxOverheadBytes)
        return refuse(413, ApiText::tooLarge());
    const QByteArray boundary = MultipartReader::boundaryOf(head.header("content-type"));
    if (boundary.isEmpty())
        return refuse(400, ApiText::badRequest());
    // Both counts go down only in ~UploadReceiver, so an upload holds its place until its receiver
    // is destroyed, not just until it is answered.
    if (m_active >= m_limits.maxConcurrent)
        return refuse(503, ApiText::busy());
    if (m_activeOf.value(*user) >= m_limits.maxPerUser)
        return refuse(429, ApiText::tooManyUploads());
    // The file is at least the body less what the form around it may take.
    if (usedBytes(*user) + qMax<qint64>(0, *length - m_limits.maxOverheadBytes) > m_limits.quotaBytes)
        return refuse(507, quotaText(m_limits.quotaBytes));
    // After the last refusal, so a client that waits for this sends no body that would be refused
    // on its head.
    if (head.expectsContinue())
        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    new UploadReceiver(socket, *this, *user, *length, boundary);
}

UploadReceiver::UploadReceiver(QTcpSocket *socket, UploadService &service, QString userId,
                               qint64 bodyLength, const QByteArray &boundary)
    : QObject(socket),
      m_socket(socket),
      m_service(service),
      m_userId(std::move(userId)),
      m_remaining(bodyLength),
      m_reader(boundary, MultipartReader::Callbacks{
                             [this](const MultipartReader::Part &part) {
                                 // Once m_file is set a second file part no longer matches, so the
                                 // first one is stored.
                                 m_inFile = part.name == "file" && part.hasFileName && !m_file;
                                 if (!m_inFile)
                                     return true; // other fields are read and dropped
                                 m_clientName = part.fileName;
                                 m_file = m_service.m_store.createTemp();
                                 if (!m_file)
                                     m_refusal = {500, ApiText::internalError()};
                                 return bool(m_file);
                             },
                             [this](QByteArrayView bytes) {
                                 if (!m_inFile)
                                     return true;
                                 m_fileBytes += bytes.size();
                                 if (m_fileBytes > m_service.m_limits.maxFileBytes) {
                                     m_refusal = {413, ApiText::tooLarge()};
                                     return false;
                                 }
                                 // Counted before the quota check so that usedBytes includes this
                                 // chunk, and in m_arriving as well so that releaseArriving takes
                                 // off just this upload's share.
                                 m_arriving += bytes.size();
                                 m_service.m_arrivingBytes[m_userId] += bytes.size();
                                 if (m_service.usedBytes(m_userId) > m_service.m_limits.quotaBytes) {
                                     m_refusal = {507, quotaText(m_service.m_limits.quotaBytes)};
                                     return false;
                                 }
                                 if (m_file->write(bytes.data(), bytes.size()) != bytes.size()) {
                                     m_refusal = writeFailure(*m_file);
                                     return false;
                                 }
                                 return true;
                             },
                             [this] {
                                 m_haveFile = m_haveFile || m_inFile;
                                 m_inFile = false;
                                 return true;
                             }}),
      m_pace(service.m_limits.minBytesPerSecond, service.m_limits.graceMs,
             [this] {
                 m_remaining = 0; // a client this slow is not waited for: closed at once
                 refuse(408, ApiText::requestTimeout());
             })
{
    ++m_service.m_active;
    ++m_service.m_activeOf[m_userId];
    m_pace.start();
    // Keep little in memory: the kernel holds the client back while the disk catches up.
    socket->setReadBufferSize(256 * 1024);
    connect(socket, &QIODevice::readyRead, this, &UploadReceiver::onReadyRead);
    // Body bytes that came along with the head are already buffered and may bring no readyRead of
    // their own.
    onReadyRead();
}

UploadReceiver::~UploadReceiver()
{
    --m_service.m_active;
    if (--m_service.m_activeOf[m_userId] <= 0)
        m_service.m_activeOf.remove(m_userId);
    releaseArriving();
    if (m_file)
        m_file->remove(); // not committed
}

// Can be called again: m_arriving is then 0 and takes nothing off. With 50 bytes counted for the
// user and 20 of them ours, 30 stay for the other uploads; an entry at 0 is dropped.
void UploadReceiver::releaseArriving()
{
    auto it = m_service.m_arrivingBytes.find(m_userId);
    if (it != m_service.m_arrivingBytes.end() && (*it -= m_arriving) <= 0)
        m_service.m_arrivingBytes.erase(it);
    m_arriving = 0;
}

void UploadReceiver::onReadyRead()
{
    // Drains the buffer, as readyRead comes only for new data, and reads no further than the body:
    // with 100 KB left and buffered, 64 KB and then 36 KB.
    while (!m_done && m_remaining > 0 && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(qMin<qint64>(m_remaining, 64 * 1024));
        m_remaining -= chunk.size();
        m_pace.add(chunk.size());
        // A callback that stops the reader leaves its answer in m_refusal; without one the form
        // itself was malformed.
        if (!m_reader.feed(chunk))
            return refuse(m_refusal ? m_refusal->first : 400,
                          m_refusal ? m_refusal->second : ApiText::badRequest());
    }
    if (!m_done && m_remaining == 0)
        finish();
}

// Leaves the receiver inert: no pace check, no readyRead, no temporary file. The reply is told how
// many body bytes are still to come.
void UploadReceiver::refuse(int status, const QString &message)
{
    m_done = true;
    m_pace.stop();
    releaseArriving();
    disconnect(m_socket, &QIODevice::readyRead, this, nullptr);
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
    serverLog(QStringLiteral("[Upload] Refused with status %1").arg(status));
    HttpReply::error(m_socket, status, message, HttpReply::End::closing(m_remaining));
}

void UploadReceiver::finish()
{
    // The declared length has run out before the form did: a file cut short is refused, not
    // stored.
    if (!m_reader.finished() || m_inFile)
        return refuse(400, ApiText::badRequest());
    if (!m_haveFile)
        return refuse(400, ApiText::noFile());
    // QFile buffers writes, so a full disk may show only here.
    if (!m_file->flush()) {
        const auto [status, text] = writeFailure(*m_file);
        return refuse(status, text);
    }
    releaseArriving(); // counted among the stored files from here on
    // On failure m_file is still set, so refuse removes the temporary file.
    const auto stored = m_service.m_store.commit(*m_file, m_clientName, m_userId);
    if (!stored)
        return refuse(500, ApiText::internalError());
    m_file.reset(); // in place now: no longer ours to remove
    m_done = true;
    m_pace.stop();
    disconnect(m_socket, &QIODevice::readyRead, this, nullptr);
    // The address is the permission to read the file: it stays out of the log.
    serverLog(QStringLiteral("[Upload] Stored %1 bytes").arg(stored->size));
    HttpReply::json(m_socket, 200,
                    Json{{"url", JsonUtil::str(stored->url)},
                         {"size", stored->size},
                         {"filename", JsonUtil::str(stored->fileName)},
                         {"type", JsonUtil::str(stored->mimeType)}},
                    HttpReply::End::closing());
}
