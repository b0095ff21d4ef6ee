#pragma once

#include <QHostAddress>
#include <QString>

#include <functional>

// Everything an OskelServer needs to know before it starts. The defaults are the production
// values; tests shrink the timeouts or move the clock.
struct ServerConfig
{
    QString dataDir;                                  // created when missing
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = 0;                                 // 0: any free port (see OskelServer::port)

    // Uploads: the file part may hold 50 MiB of content plus the 28 bytes of the encrypted form.
    qint64 maxUploadFileBytes = 52'428'800 + 28;
    qint64 maxMultipartOverheadBytes = 64 * 1024;     // boundaries, part headers, other fields
    int maxConcurrentUploads = 4;
    qint64 maxRequestBodyBytes = 1024 * 1024;         // every request other than an upload
    qint64 maxHeaderBytes = 16 * 1024;
    int maxConnections = 8192;
    int httpIdleTimeoutMs = 60'000;                   // a silent HTTP connection is closed

    // Relay.
    qint64 maxFrameBytes = 1024 * 1024;               // one JSON frame
    qint64 maxWebSocketMessageBytes = 4 * 1024 * 1024; // beyond this the socket is closed (1009)
    int relayIdleTimeoutMs = 180'000;                 // clients ping every 15 s
    qint64 offlineRetentionMs = 30LL * 24 * 3600 * 1000;
    int maxStoredFramesPerUser = 10'000;              // beyond this, frames for the user are refused
    int confirmWaitMs = 2000;                         // a live frame's confirmation, awaited in memory

    // Kept frames, bounded in bytes and frames per recipient, per (sender, recipient) and per
    // sender, so that one sender can neither fill a user's queue (a friend's message is still
    // kept) nor make the server keep a lot for each of many users. Group copies count for each
    // member and against the sender. The recipient's frame bound is maxStoredFramesPerUser.
    qint64 maxKeptBytesPerRecipient = 64LL * 1024 * 1024;       // all senders' frames for one user
    qint64 maxKeptBytesPerSenderRecipient = 8LL * 1024 * 1024;  // one sender's frames for one user
    int maxKeptFramesPerSenderRecipient = 2000;                 // likewise, in frames
    qint64 maxKeptBytesPerSender = 256LL * 1024 * 1024;         // one sender's frames for all users
    int maxKeptFramesPerSender = 100'000;                       // likewise, in frames

    // Accounts.
    qint64 tokenLifetimeMs = 30LL * 24 * 3600 * 1000; // renewed while the token is in use
    quint32 argon2Iterations = 2;                     // OWASP baseline for Argon2id
    quint32 argon2MemoryKiB = 19 * 1024;
    quint32 argon2Parallelism = 1;
    int maxPendingPasswordJobs = 64;

    // Milliseconds since the Unix epoch; tests replace it to move time forward.
    std::function<qint64()> clock;
};
