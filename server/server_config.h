#pragma once

#include "link_threads.h"
#include "relay_protocol.h"
#include "server_event_loop.h"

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
    QString database;                                 // empty: SQLite in dataDir; "postgresql://...": a shared database
    QString filesDir;                                 // uploaded files; empty: <dataDir>/files
    ServerEventLoop eventLoop = ServerEventLoops::kDefault; // the dispatcher of the server's threads

    // Uploads: the file part may hold 50 MiB of content plus the 28 bytes of the encrypted form.
    qint64 maxUploadFileBytes = 52'428'800 + 28;
    qint64 maxMultipartOverheadBytes = 64 * 1024;     // boundaries, part headers, other fields
    int maxConcurrentUploads = 4;
    qint64 maxRequestBodyBytes = 1024 * 1024;         // every request other than an upload
    qint64 maxHeaderBytes = 16 * 1024;
    int maxConnections = 8192;
    int httpIdleTimeoutMs = 60'000;                   // a silent HTTP connection is closed

    // HTTP front under careless and hostile clients.
    int maxConnectionsPerAddress = 256;               // open connections from one client address (NAT)
    int requestHeadTimeoutMs = 10'000;                // a request head must be complete this soon
    qint64 minBodyBytesPerSecond = 4096;              // average a request body (upload too) must keep
    int bodyGraceMs = 10'000;                         // ...counted only after this grace
    int maxUploadsPerUser = 2;                        // uploads of one user at once (429 beyond)
    qint64 storageQuotaBytes = 1LL << 30;             // stored upload bytes per user (507 beyond)

    // Relay.
    qint64 maxFrameBytes = protocol::kDefaultMaxFrameBytes; // one JSON frame
    qint64 maxWebSocketMessageBytes = 4 * 1024 * 1024; // beyond this the socket is closed (1009)
    int relayIdleTimeoutMs = 180'000;                 // clients ping every 15 s
    qint64 offlineRetentionMs = 30LL * 24 * 3600 * 1000;
    int maxStoredFramesPerUser = 10'000;              // beyond this, frames for the user are refused
    int confirmWaitMs = 2000;                         // a live frame's confirmation, awaited in memory

    // Relay links under slow, oversized or invalid traffic.
    qint64 maxLinkWriteBytes = 16 * 1024 * 1024;      // a link with more than this waiting to be written is closed
    qint64 replayWatermarkBytes = 256 * 1024;         // kept frames are read on while less than this waits
    int replayPageFrames = 256;                       // kept frames read at a time for a returning user
    int maxErrorRepliesPerMessage = 8;                // refusals beyond this in one message share one error
    int maxInvalidFrames = 1000;                      // more invalid frames than this within the window close a link (1008)
    int invalidFrameWindowMs = 60'000;                // the window over which invalid frames are counted
    int refusalLogLines = 5;                          // log lines a link's refused frames get per interval
    int refusalLogIntervalMs = 60'000;                // then one line counts the rest
    int relayThreads = LinkThreads::defaultCount();   // threads for the links' sockets, min(4, cores - 1); 0: all on one

    // Kept frames, bounded in bytes and frames per recipient, per (sender, recipient) and per
    // sender, so that one sender can neither fill a user's queue (a friend's message is still
    // kept) nor make the server keep a lot for each of many users. Group copies count for each
    // member and against the sender. The recipient's frame bound is maxStoredFramesPerUser.
    qint64 maxKeptBytesPerRecipient = 64LL * 1024 * 1024;       // all senders' frames for one user
    qint64 maxKeptBytesPerSenderRecipient = 8LL * 1024 * 1024;  // one sender's frames for one user
    int maxKeptFramesPerSenderRecipient = 5000;                 // likewise, in frames (half the user's share)
    qint64 maxKeptBytesPerSender = 256LL * 1024 * 1024;         // one sender's frames for all users
    int maxKeptFramesPerSender = 100'000;                       // likewise, in frames

    // Accounts.
    qint64 tokenLifetimeMs = 30LL * 24 * 3600 * 1000; // renewed while the token is in use
    quint32 argon2Iterations = 2;                     // OWASP baseline for Argon2id
    quint32 argon2MemoryKiB = 19 * 1024;
    quint32 argon2Parallelism = 1;
    int maxPendingPasswordJobs = 64;

    // Abuse of the account routes: guessed passwords, hashing floods, group spam, old tokens.
    int maxPendingPasswordJobsPerAddress = 4;         // one client address's share of the hashing queue
    int loginFailuresPerClient = 5;                   // per (account, address) before back-off starts
    int loginFailuresPerAccount = 20;                 // per account from addresses not yet known to it
    int loginFailuresPerAddress = 50;                 // per address across all accounts
    qint64 loginFailureWindowMs = 15LL * 60 * 1000;   // failures are forgotten after this long without one
    qint64 loginBackoffMs = 30'000;                   // first back-off; doubles with every failure after it
    qint64 loginMaxBackoffMs = 15LL * 60 * 1000;      // longest back-off of a client or an address
    qint64 loginAccountMaxBackoffMs = 60'000;         // longest account-wide back-off: strangers cannot lock the owner out for long
    qint64 loginKnownAddressMs = 30LL * 24 * 3600 * 1000; // an address that logged in is exempt from the account-wide limit this long
    int groupCreationsPerHour = 30;                   // groups one user may create in any hour (0: no limit)
    qint64 tokenMaxAgeMs = 90LL * 24 * 3600 * 1000;   // a token is refused this long after its issue, renewed or not

    // Several instances behind one address share a Redis (server/cluster): frames for links on
    // another instance and presence go through it. Empty: this instance is alone.
    QString redis;                                    // "redis://HOST:PORT", "unix:///PATH" or "/PATH"
    int presenceTtlMs = 5000;                         // a silent instance's users go offline after this
    int presenceRefreshMs = 1000;                     // an instance renews its presence this often

    // Milliseconds since the Unix epoch; tests replace it to move time forward.
    std::function<qint64()> clock;
};
