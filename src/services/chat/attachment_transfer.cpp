/*
 * Moves attachment bytes between the client and the server's HTTP API and sets the avatar address.
 * An upload picks a conversation, seals the bytes when a session key for it is held, and posts
 * them as one form part; a download reverses this, guided by the ".enc" ending of the path. The
 * session and its keys are read from the shared ChatContext. Since the object can be destroyed
 * during a wait, coroutines that go on to use it afterwards check a lifetime guard first.
 */
#include "services/chat/attachment_transfer.h"

#include "core/error_text.h"
#include "core/logging.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QPointer>

namespace {

// The file name as a quoted value of Content-Disposition: quotes and line breaks escaped the
// way browsers do, so that no name can break out of the header.
QByteArray quotedFileName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    // A name such as a"b.txt goes out as "a%22b.txt", with the outer quotes added afterwards so
    // that they are not escaped themselves.
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

QHttpMultiPart *filePart(const QByteArray &bytes, const QString &fileName)
{
    // The multipart object is created without a parent, so responsibility for deleting it passes
    // on with the returned pointer.
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quotedFileName(fileName));
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBody(bytes);
    multi->append(part);
    return multi;
}

nlohmann::ordered_json avatarBody(const QString &url)
{
    nlohmann::ordered_json body;
    body["avatar_url"] = url.toStdString();
    return body;
}

} // namespace

AttachmentTransfer::AttachmentTransfer(ChatContext &context, QObject *parent)
    : QObject(parent)
    , m_ctx(context)
    , m_http(m_nam)
{
}

AttachmentTransfer::~AttachmentTransfer()
{
    // The guards must read as ended before the client is closed: closing resumes waiting
    // coroutines, and they look at their guard to decide whether members may still be used.
    m_lifetime.end();
    m_http.close();
}

HttpClient::Headers AttachmentTransfer::bearer() const
{
    HttpClient::Headers headers;
    // Without a session or token the map stays empty and the request goes out with no
    // Authorization header.
    if (m_ctx.auth && m_ctx.auth->token())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *m_ctx.auth->token());
    return headers;
}

QCoro::Task<std::optional<AttachmentTransfer::Json>> AttachmentTransfer::uploadFile(
    QString filePath, QString fileName, std::optional<QString> peerId, std::optional<QString> activeChatId,
    HttpClient::UploadProgress progress)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("[Upload] Error: ") + file.errorString());
        co_return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    file.close();
    co_return co_await uploadBytes(std::move(bytes), fileName, peerId, activeChatId, std::move(progress));
}

QCoro::Task<std::optional<AttachmentTransfer::Json>> AttachmentTransfer::uploadBytes(
    QByteArray bytes, QString fileName, std::optional<QString> peerId, std::optional<QString> activeChatId,
    HttpClient::UploadProgress progress)
{
    try {
        // A given peerId wins over the open conversation, even when it is an empty string. An
        // empty result means no key is looked up and the bytes go out as they are.
        const QString peer = peerId.value_or(activeChatId.value_or(QString()));
        bool encrypted = false;
        E2EEncryption *e2e = m_ctx.e2e();
        if (!peer.isEmpty() && e2e && e2e->hasSessionKey(peer)) {
            // Sealed in place: a large file is held once, not once plain and once sealed.
            const qsizetype plainSize = bytes.size();
            std::optional<QByteArray> sealed = e2e->encryptBytes(peer, std::move(bytes));
            if (!sealed && bytes.size() != plainSize)
                co_return std::nullopt; // the plain bytes went with the failed seal (logged)
            if (sealed) {
                logLine(QStringLiteral("[E2E] File encrypted for ") + peer + QStringLiteral(" (")
                        + QString::number(sealed->size()) + QStringLiteral(" bytes)"));
                bytes = std::move(*sealed);
                encrypted = true;
            }
        }
        if (!m_ctx.auth)
            throw std::runtime_error("no session");
        // The suffix is the mark by which downloadDecryptedFile later knows that it has to
        // decrypt: "a.pdf" is uploaded as "a.pdf.enc", while "original_name" in the result stays
        // "a.pdf".
        const QString partName = encrypted ? fileName + QStringLiteral(".enc") : fileName;
        const HttpResponse response = co_await m_http.postMultipart(
            m_ctx.auth->constants().apiUrl() + QStringLiteral("/upload"), bearer(), filePart(bytes, partName),
            std::move(progress));
        if (response.status != 200)
            co_return std::nullopt;
        Json result = response.jsonObject();
        result["encrypted"] = encrypted;
        result["original_name"] = fileName.toStdString();
        co_return result;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Upload] Error: ") + errorText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> AttachmentTransfer::downloadDecryptedFile(
    QString fileUrl, QString peer, std::function<QCoro::Task<>(QString)> keyExchange)
{
    // The path is joined directly to the base address, so without a leading slash it would run
    // into the part before it. Such a value ends here, before any request.
    if (!fileUrl.startsWith(u'/'))
        co_return std::nullopt;
    const Lifetime::Guard alive = m_lifetime.guard();
    QByteArray bytes;
    try {
        if (!m_ctx.auth)
            throw std::runtime_error("no session");
        const HttpResponse response =
            co_await m_http.get(m_ctx.auth->constants().fileBaseUrl() + fileUrl, bearer());
        if (response.status != 200)
            co_return std::nullopt;
        bytes = response.body;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Download] Error: ") + errorText(e));
        co_return std::nullopt;
    }
    // An unsealed file is returned before the guard is looked at, because only local data is
    // needed for it.
    if (!fileUrl.endsWith(QLatin1String(".enc")))
        co_return bytes;
    // From here on the context is read again, which is allowed only while this object exists.
    if (!alive)
        co_return std::nullopt;

    // The key exchange is another wait in which the session may vanish. Only this local pointer is
    // used after it, so neither the context nor this object is touched again.
    QPointer<AuthService> auth = m_ctx.auth;
    if (auth && !auth->e2e().hasSessionKey(peer))
        co_await keyExchange(peer);
    // Asked again because the exchange may have ended without a key. When the session is gone, no
    // key arrived or decryption gives nothing, control falls through to the received bytes.
    if (auth && auth->e2e().hasSessionKey(peer)) {
        if (std::optional<QByteArray> plain = auth->e2e().decryptBytes(peer, bytes))
            co_return plain;
    }
    logLine(QStringLiteral("[E2E] Cannot decrypt file - no key for ") + peer);
    co_return bytes;
}

QCoro::Task<bool> AttachmentTransfer::updateAvatar(QString avatarUrl)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    try {
        if (!m_ctx.auth)
            throw std::runtime_error("no session");
        HttpClient::Headers headers = bearer();
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        const HttpResponse response = co_await m_http.post(
            m_ctx.auth->constants().apiUrl() + QStringLiteral("/user/avatar"), headers,
            HttpClient::jsonBody(avatarBody(avatarUrl)));
        // The guard is tested before the signal, since emitting needs a living object. An update
        // that the server accepted after this object went therefore reports false.
        if (response.status != 200 || !alive)
            co_return false;
        emit avatarChanged(avatarUrl);
        co_return true;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Avatar] Update error: ") + errorText(e));
        co_return false;
    }
}
