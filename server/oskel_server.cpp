/*
 * Builds the server from its parts, opens its storage and ties everything to one listening port.
 * start() opens the database, loads the groups, opens the file store and sets up the Redis peers
 * when configured; only then does it hand the Parts to d, let wire() connect them and listen.
 * Uploads are taken over at the listener and go to the upload service; other requests go to the
 * HTTP front end, which serves the API routes and files and passes WebSockets to the relay hub.
 * Without d the server is stopped, and the getters answer with 0 or an empty string.
 */
#include "oskel_server.h"

#include "account_api.h"
#include "cluster_peers.h"
#include "connection_gate.h"
#include "file_sender.h"
#include "file_store.h"
#include "group_api.h"
#include "group_store.h"
#include "http_frontend.h"
#include "offline_queue.h"
#include "password_hasher.h"
#include "relay_hub.h"
#include "server_database.h"
#include "server_log.h"
#include "upload_receiver.h"
#include "user_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace {
constexpr int maintenanceIntervalMs = 3600 * 1000;

LoginLimits loginLimits(const ServerConfig &c)
{
    return {c.loginFailuresPerClient, c.loginFailuresPerAccount, c.loginFailuresPerAddress,
            c.loginFailureWindowMs,   c.loginBackoffMs,          c.loginMaxBackoffMs,
            c.loginAccountMaxBackoffMs, c.loginKnownAddressMs};
}

// What the server keeps is its users' business only: the data directory is the owner's alone.
void restrictToOwner(const QString &dir)
{
    if (!QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        serverLog(QStringLiteral("[Server] Cannot make %1 private to its owner").arg(dir));
}
} // namespace

// Declared in dependency order: members are destroyed in reverse, so the HTTP side (and the
// uploads running on its sockets) goes first and the database last.
struct OskelServer::Parts
{
    // Expects c.clock to be set, which OskelServer's constructor sees to. The token check captures
    // this, so a Parts must stay where it was built; start() moves only the pointer to it.
    explicit Parts(const ServerConfig &c)
        : users(db, c.clock, c.tokenLifetimeMs, c.tokenMaxAgeMs),
          groups(db, c.clock),
          queue(db, c.clock, c.offlineRetentionMs,
                {{c.maxKeptBytesPerRecipient, c.maxStoredFramesPerUser},
                 {c.maxKeptBytesPerSenderRecipient, c.maxKeptFramesPerSenderRecipient},
                 {c.maxKeptBytesPerSender, c.maxKeptFramesPerSender}}, c.replayPageFrames),
          files(db, c.filesDir.isEmpty() ? QDir(c.dataDir).filePath(QStringLiteral("files")) : c.filesDir, c.clock),
          hasher({c.argon2Iterations, c.argon2MemoryKiB, c.argon2Parallelism},
                 c.maxPendingPasswordJobs, c.maxPendingPasswordJobsPerAddress),
          hub(users, groups, queue,
              RelayLimits{c.maxFrameBytes, c.maxWebSocketMessageBytes, c.relayIdleTimeoutMs, c.confirmWaitMs,
                          c.maxLinkWriteBytes, c.replayWatermarkBytes, c.replayPageFrames, c.maxErrorRepliesPerMessage,
                          c.maxInvalidFrames, c.invalidFrameWindowMs, c.refusalLogLines, c.refusalLogIntervalMs,
                          c.relayThreads, c.eventLoop}, c.clock),
          tokenCheck([this](const QByteArray &token) { return users.authenticate(token); }),
          uploads(files, tokenCheck,
                  UploadLimits{c.maxUploadFileBytes, c.maxMultipartOverheadBytes, c.maxConcurrentUploads,
                               c.maxUploadsPerUser, c.storageQuotaBytes, c.minBodyBytesPerSecond,
                               c.bodyGraceMs}),
          accountApi(users, hasher, hub, loginLimits(c), c.clock),
          groupApi(groups, users, hub, c.groupCreationsPerHour, c.clock),
          http(tokenCheck)
    {
    }

    ServerDatabase db;
    UserStore users;
    GroupStore groups;
    OfflineQueue queue;
    FileStore files;
    PasswordHasher hasher;
    std::unique_ptr<ClusterPeers> peers; // with --redis; outlives the hub, which tells it of its links
    RelayHub hub;
    TokenCheck tokenCheck;
    UploadService uploads;
    AccountApi accountApi;
    GroupApi groupApi;
    HttpFrontend http;
    GatedTcpServer *listener = nullptr; // owned by http once bound
    // Declared last and so destroyed first: its timeout handler uses users and queue, which must
    // still exist while it can fire.
    QTimer maintenance;
};

OskelServer::OskelServer(ServerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    if (!m_config.clock)
        m_config.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

OskelServer::~OskelServer()
{
    stop();
}

bool OskelServer::isRunning() const
{
    return d != nullptr;
}

bool OskelServer::start(QString *error)
{
    QString reason;
    if (d) {
        reason = QStringLiteral("already running");
    } else if (m_config.dataDir.isEmpty() || !QDir().mkpath(m_config.dataDir)) {
        reason = QStringLiteral("cannot create the data directory \"%1\"").arg(m_config.dataDir);
    } else {
        restrictToOwner(m_config.dataDir);
        // Held locally until the storage and peers are set up: on a failure there it is destroyed
        // on return and d stays null, so start() can be called again.
        auto parts = std::make_unique<Parts>(m_config);
        QString step;
        const QString database = m_config.database.isEmpty()
            ? QDir(m_config.dataDir).filePath(QStringLiteral("oskel-server.db"))
            : m_config.database;
        // The first step that fails sets reason and skips the rest. The database comes first
        // because the stores after it work on it.
        if (!parts->db.open(database, &step))
            reason = step;
        else if (!parts->groups.load())
            reason = QStringLiteral("cannot read the groups");
        else if (!parts->files.open(&step))
            reason = step;
        else if (!m_config.redis.isEmpty()) {
            const std::optional<RedisAddress> redis = RedisAddress::parse(m_config.redis);
            if (!redis) {
                reason = QStringLiteral("cannot read the Redis address \"%1\"").arg(m_config.redis);
            } else {
                parts->peers = std::make_unique<ClusterPeers>(
                    ClusterPeers::Settings{*redis, {m_config.presenceTtlMs, m_config.presenceRefreshMs}}, parts->hub,
                    parts->queue);
                parts->hub.setPeers(parts->peers.get());
            }
        }
        if (reason.isEmpty()) {
            // wire() works on *d, so the parts move there before the port is tried.
            d = std::move(parts);
            wire();
            if (!d->listener->listen(m_config.listenAddress, m_config.port)) {
                reason = QStringLiteral("cannot listen on %1:%2: %3")
                             .arg(m_config.listenAddress.toString())
                             .arg(m_config.port)
                             .arg(d->listener->errorString());
                // Takes the listener with it, so the error text has to be read before this.
                d.reset();
            }
        }
    }
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    d->http.bind(d->listener);
    // Started only once the port is held, so a failed listen never leaves peers started.
    if (d->peers) {
        d->peers->start();
        serverLog(QStringLiteral("[Server] One of the instances sharing Redis at %1 (instance %2)")
                      .arg(m_config.redis, QString::fromLatin1(d->peers->bus().instanceId())));
    }
    serverLog(QStringLiteral("[Server] Listening on %1 (data in %2)").arg(baseUrl(), m_config.dataDir));
    return true;
}

// Runs once for each Parts, before it listens: limits, takeover, routes and timer are in place
// when the first connection arrives.
void OskelServer::wire()
{
    Parts &p = *d;
    const ServerConfig &c = m_config;
    GateLimits gate;
    gate.maxHeaderBytes = c.maxHeaderBytes;
    gate.maxBodyBytes = c.maxRequestBodyBytes;
    gate.idleTimeoutMs = c.httpIdleTimeoutMs;
    gate.maxConnections = c.maxConnections;
    gate.maxConnectionsPerAddress = c.maxConnectionsPerAddress;
    gate.headTimeoutMs = c.requestHeadTimeoutMs;
    gate.minBodyBytesPerSecond = c.minBodyBytesPerSecond;
    gate.bodyGraceMs = c.bodyGraceMs;
    p.listener = new GatedTcpServer(gate, &p.http);
    p.listener->setHttpServer(&p.http);
    // isUpload decides from the request whether it is taken over; the socket and the head already
    // read then go to the upload service instead of the HTTP front end.
    p.listener->setTakeover(&UploadService::isUpload, [&p](QTcpSocket *socket, const RequestHead &head) {
        p.uploads.take(socket, head);
        return true;
    });

    p.accountApi.install(p.http);
    p.groupApi.install(p.http);
    p.http.route("GET", QStringLiteral("/health"), HttpFrontend::Access::Public,
                 [](const ApiRequest &req) { req.reply(200, nlohmann::ordered_json{{"status", "ok"}}); });
    p.http.routePrefix("GET", FileStore::urlPrefix(), HttpFrontend::Access::OptionalToken,
                       [&p](const ApiRequest &req) {
                           // What follows the prefix in the path is the key of the lookup; an
                           // unknown one is answered with 404.
                           const auto entry = p.files.find(req.path.mid(FileStore::urlPrefix().size()));
                           if (!entry)
                               return req.fail(404, QStringLiteral("未找到"));
                           // nosniff keeps a browser from guessing another type than the one
                           // served, and the sandboxing policy keeps a file opened as a page from
                           // running scripts as this origin. The cache header lets the user's own
                           // browser reuse the file for 31,536,000 seconds (365 days) without
                           // asking again, so the content behind a URL must not change.
                           FileSender::start(req.socket, entry->path,
                                             {{"Content-Type", entry->servedType},
                                              {"X-Content-Type-Options", "nosniff"},
                                              {"Content-Security-Policy", "default-src 'none'; sandbox"},
                                              {"Cache-Control", "private, max-age=31536000, immutable"}},
                                             req.closeAfter);
                       });
    p.http.setWebSocketPath(QStringLiteral("/ws"));
    connect(&p.http, &QAbstractHttpServer::newWebSocketConnection, this, [&p] {
        // One signal may find several connections waiting, so the queue is emptied each time.
        while (p.http.hasPendingWebSocketConnections())
            p.hub.accept(p.http.nextPendingWebSocketConnection());
    });

    auto maintain = [&p] {
        p.users.purgeExpiredTokens();
        p.queue.purgeExpired();
    };
    // Run once now, since the timer first fires after an hour and tokens or frames may have
    // expired while the server was down.
    maintain();
    p.maintenance.setInterval(maintenanceIntervalMs);
    connect(&p.maintenance, &QTimer::timeout, this, maintain);
    p.maintenance.start();
}

void OskelServer::stop()
{
    if (!d)
        return;
    // New connections are stopped first, then the relay sessions are closed while the hub and its
    // stores still exist, and only then are the parts destroyed. start() may be called again
    // afterwards.
    d->listener->close();
    d->hub.closeAll();
    d.reset();
    serverLog(QStringLiteral("[Server] Stopped"));
}

quint16 OskelServer::port() const
{
    return d ? d->listener->serverPort() : 0;
}

QString OskelServer::baseUrl() const
{
    if (!d)
        return {};
    // An IPv6 address needs brackets, or its own colons could not be told from the one ahead of
    // the port.
    const QHostAddress a = d->listener->serverAddress();
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + a.toString() + u']'
                                                                        : a.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

int OskelServer::relaySessionCount() const
{
    return d ? d->hub.sessionCount() : 0;
}

int OskelServer::activeUploads() const
{
    return d ? d->uploads.active() : 0;
}
