#pragma once

#include "in_flight_frames.h"
#include "link_threads.h"
#include "relay_peers.h"
#include "relay_protocol.h"
#include "relay_session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

struct FrameScan;
class GroupStore;
class OfflineQueue;
class QWebSocket;
class UserStore;

struct RelayLimits
{
    qint64 maxFrameBytes = protocol::kDefaultMaxFrameBytes;
    qint64 maxMessageBytes = 4 * 1024 * 1024;
    int idleTimeoutMs = 180'000;
    // How long a live chat frame to a confirming client waits in memory for its confirmation
    // before it is written to the offline queue (and its sender acknowledged).
    int confirmWaitMs = 2000;
    // Slow, oversized and invalid traffic (see ServerConfig).
    qint64 maxLinkWriteBytes = 16 * 1024 * 1024;
    qint64 replayWatermarkBytes = 256 * 1024;
    int replayPageFrames = 256;
    int maxErrorRepliesPerMessage = 8;
    int maxInvalidFrames = 1000;
    int invalidFrameWindowMs = 60'000;
    int refusalLogLines = 5;
    int refusalLogIntervalMs = 60'000;
    // Threads the links' sockets run on (0: the hub's own).
    int linkThreads = LinkThreads::defaultCount();
    ServerEventLoop linkEventLoop = ServerEventLoops::kDefault;
};

// The relay: who is connected, and where each frame goes. It stamps "from" with the
// authenticated sender, routes by user or group, keeps chat frames for users who are away (or
// who confirm receipt), and announces presence.
class RelayHub : public QObject
{
    Q_OBJECT
public:
    RelayHub(UserStore &users, GroupStore &groups, OfflineQueue &queue, RelayLimits limits,
             std::function<qint64()> clock, QObject *parent = nullptr);
    ~RelayHub() override;

    // A WebSocket fresh from the upgrade; authenticated from its ?token= or closed at once.
    void accept(std::unique_ptr<QWebSocket> socket);
    void closeAll();

    // Here or on another instance sharing this one's users.
    bool isOnline(const QString &userId) const { return m_online.contains(userId) || m_peers->onlineElsewhere(userId); }
    int sessionCount() const;
    void avatarChanged(const QString &userId, const QString &avatarUrl);
    // Server-made frames ("group-created"...) to every connection of a user; dropped when offline.
    void sendToUser(const QString &userId, const nlohmann::ordered_json &frame);

    // Called by sessions.
    void handleFrame(RelaySession &session, const FrameScan &frame);
    void sessionClosed(RelaySession &session);
    // Sends the next page of the session's kept frames.
    void replayKept(RelaySession &session);
    // What a link's socket told; at once when the socket is on this thread.
    void takeLinkEvent(LinkEvent &event);
    const RelayLimits &limits() const { return m_limits; }
    qint64 now() const { return m_clock(); }

    // The instances sharing this one's users (relay_hub_peers.cpp); the no-op alone. Set once,
    // before the first link.
    void setPeers(RelayPeers *peers) { m_peers = peers; }
    // A group was made or left here: other instances read it again.
    void groupChanged(const QString &groupId) { m_peers->groupChanged(groupId); }
    // Called by the peers with what another instance sent.
    void remoteFrame(const QByteArray &origin, const QString &recipient, const RemoteFrame &frame);
    void remoteConfirmed(const QString &recipient, const QString &msgId);
    void remotePresence(const QString &userId, bool online);
    void remoteGroupChanged(const QString &groupId);
    void remoteProfileChanged(const QString &userId, const QString &avatarUrl);
    // Redis is back: what was kept meanwhile for users with links here is sent to those links.
    void peersResumed();

private:
    struct Profile
    {
        QString username;
        QString avatarUrl;
    };
    using Json = nlohmann::ordered_json;

    void greet(RelaySession &session);
    void announcePresence(const QString &userId, bool online);
    void handleHello(RelaySession &session, const FrameScan &frame);
    void settleProvisional(RelaySession &session);
    void handleReceived(RelaySession &session, const FrameScan &frame);
    void routeToUser(RelaySession &session, const FrameScan &frame, protocol::FrameType type);
    void routeToGroup(RelaySession &session, const FrameScan &frame, protocol::FrameType type);
    // An error naming a refused chat message, when it has an id.
    void refuseChat(RelaySession &session, const FrameScan &frame, const char *reason);
    // Why a frame for a user who is away was not kept: "storage-full" or "quota-full".
    const char *lostReason() const;
    // The message id of a chat frame, read from its payload only when needed.
    class LazyId
    {
    public:
        explicit LazyId(const FrameScan &frame) : m_frame(frame) {}
        const QString &get();

    private:
        const FrameScan &m_frame;
        std::optional<QString> m_id;
    };
    // A frame with "from" set: its UTF-8 text (kept) and the same as a QString (sent).
    struct Stamped
    {
        std::string utf8;
        QString text;
    };
    enum class Delivery
    {
        Lost, // it reached nobody and could not be kept either
        Done, // delivered, kept where it has to be
        Held, // delivered, waiting in memory for its confirmation (acknowledged later)
    };
    // A frame may be held only where the sender is acknowledged once for one recipient.
    // `remote`: the other instances with links of the recipient, each a receiver that may confirm.
    Delivery deliverKept(const QString &recipient, const QList<RelaySession *> &sessions, LazyId &msgId,
                         const Stamped &frame, RelaySession *sender, bool mayHold, const QList<QByteArray> &remote);
    // The frame to the recipient's links on other instances; a chat frame they do not get is kept.
    void sendRemote(const QList<QByteArray> &instances, const QString &recipient, RemoteFrame frame);
    void sendRemoteSignal(const QString &recipient, const Stamped &frame);
    // A held frame that another instance did not get: kept, and its sender acknowledged.
    void keepUndelivered(const QString &recipient, const QString &msgId);
    // A held frame just kept, for a recipient who has links on other instances now: sent there as
    // a kept frame (her replay there may be over; the instance it went to may be gone).
    void sendKeptElsewhere(const InFlightFrames::Frame &frame, qint64 seq);
    // A remote frame written to the links here, as deliverKept does for one of this instance.
    void remoteChat(const QByteArray &origin, const QString &recipient, const RemoteFrame &frame,
                    const QList<RelaySession *> &sessions);
    Profile profileOf(const QString &userId) const;
    // Writes held frames to the offline queue and acknowledges their senders.
    void keepHeld(std::vector<InFlightFrames::Frame> frames);
    void sweepInFlight();
    void acknowledge(RelaySession &session, const QString &msgId);
    void batchEnded(bool committed);
    bool hasAckSession(const QString &userId) const;
    void sweepIdle();
    // What the links' sockets told, in the order they told it.
    Q_INVOKABLE void takeLinkEvents();

    UserStore &m_users;
    GroupStore &m_groups;
    OfflineQueue &m_queue;
    RelayLimits m_limits;
    std::function<qint64()> m_clock;
    LinkThreads m_linkThreads;
    std::shared_ptr<HubInbox> m_inbox;
    quint64 m_lastLinkId = 0;
    QHash<quint64, RelaySession *> m_links; // by the id their sockets tell with; open ones only
    QHash<QString, QList<RelaySession *>> m_online;
    QHash<QString, Profile> m_profiles;
    RelayPeers m_alone;
    RelayPeers *m_peers = &m_alone;
    QHash<QString, Profile> m_remoteProfiles; // users online only on other instances
    // Frames another instance holds until a link here confirms them: (recipient, id) -> origin.
    QHash<std::pair<QString, QString>, QByteArray> m_remoteHeld;
    QString m_onlineUsersFrame; // the greeting's "online-users", until m_profiles changes
    QTimer m_idleSweep;
    InFlightFrames m_inFlight;
    QTimer m_inFlightSweep;
    // Acks for frames stored in the open write batch, per sender connection.
    QList<std::pair<QPointer<RelaySession>, QStringList>> m_unackedBatch;
};
