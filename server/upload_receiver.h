#pragma once

#include "http_frontend.h"
#include "multipart_reader.h"
#include "transfer_pace.h"

#include <QObject>

#include <memory>
#include <optional>

class FileStore;
class QFile;
class QTcpSocket;
struct RequestHead;

struct UploadLimits
{
    qint64 maxFileBytes = 52'428'800 + 28;
    qint64 maxOverheadBytes = 64 * 1024;
    int maxConcurrent = 4;
    int maxPerUser = 2;
    qint64 quotaBytes = 1LL << 30;      // per user, stored files and uploads in progress
    qint64 minBytesPerSecond = 4096;
    int graceMs = 10'000;
};

// POST /api/upload, taken over from the HTTP server before it buffers the body: the request is
// checked from its head (token, size, type, load) and the "file" part is streamed to disk.
class UploadService
{
public:
    UploadService(FileStore &store, TokenCheck tokenCheck, UploadLimits limits);

    static bool isUpload(const RequestHead &head);
    // Takes the socket (positioned at the request's start) for the rest of its life.
    void take(QTcpSocket *socket, const RequestHead &head);
    int active() const { return m_active; }

private:
    friend class UploadReceiver;
    // Stored and still arriving bytes of the user's files.
    qint64 usedBytes(const QString &userId);

    FileStore &m_store;
    TokenCheck m_tokenCheck;
    UploadLimits m_limits;
    int m_active = 0;
    QHash<QString, int> m_activeOf;         // uploads in progress per user
    QHash<QString, qint64> m_arrivingBytes; // their file bytes so far, per user
};

// One upload in progress; a child of its socket.
class UploadReceiver : public QObject
{
    Q_OBJECT
public:
    UploadReceiver(QTcpSocket *socket, UploadService &service, QString userId, qint64 bodyLength,
                   const QByteArray &boundary);
    ~UploadReceiver() override;

private:
    void onReadyRead();
    void finish();
    void refuse(int status, const QString &message);
    // Takes this upload's bytes out of the user's arriving total.
    void releaseArriving();

    QTcpSocket *m_socket;
    UploadService &m_service;
    QString m_userId;
    qint64 m_remaining;
    MultipartReader m_reader;
    std::unique_ptr<QFile> m_file;
    QString m_clientName;
    bool m_inFile = false;
    bool m_haveFile = false;
    bool m_done = false;
    qint64 m_fileBytes = 0;
    qint64 m_arriving = 0; // of m_fileBytes, counted in the service's arriving total
    TransferPace m_pace;
    std::optional<std::pair<int, QString>> m_refusal; // decided inside a reader callback
};
