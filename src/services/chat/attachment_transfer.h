#pragma once

#include "services/chat/chat_context.h"
#include "services/net/http_client.h"
#include "services/lifetime.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>

#include <nlohmann/json.hpp>

#include <optional>

// Attachments and the avatar over the server's HTTP API: uploads (encrypted for the peer when a
// session key is held, marked by a ".enc" name), downloads with decryption, and the avatar
// address.
class AttachmentTransfer : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    AttachmentTransfer(ChatContext &context, QObject *parent = nullptr);
    // Running requests end here; their callers get no value.
    ~AttachmentTransfer() override;

    // The server's description of the stored file plus "encrypted" and "original_name"; no
    // value on any failure. peerId: the conversation whose key encrypts the file (default: the
    // open conversation). progress follows the bytes on the wire (sent, total).
    QCoro::Task<std::optional<Json>> uploadFile(QString filePath, QString fileName,
                                                std::optional<QString> peerId,
                                                std::optional<QString> activeChatId,
                                                HttpClient::UploadProgress progress = {});
    QCoro::Task<std::optional<Json>> uploadBytes(QByteArray bytes, QString fileName,
                                                 std::optional<QString> peerId,
                                                 std::optional<QString> activeChatId,
                                                 HttpClient::UploadProgress progress = {});
    // The file's bytes, decrypted when its path ends in ".enc" and a key for the peer is held
    // (after a key exchange when needed); the received bytes when it cannot be decrypted.
    QCoro::Task<std::optional<QByteArray>> downloadDecryptedFile(QString fileUrl, QString peer,
                                                                 std::function<QCoro::Task<>(QString)> keyExchange);
    // True when the server took the new address.
    QCoro::Task<bool> updateAvatar(QString avatarUrl);

signals:
    void avatarChanged(const QString &avatarUrl);

private:
    HttpClient::Headers bearer() const;

    ChatContext &m_ctx;
    QNetworkAccessManager m_nam;
    HttpClient m_http;
    Lifetime m_lifetime;
};
