/*
 * Links the relay hub to the other instances through the bus and the presence built on it.
 * Outgoing frames are encoded to a byte record and sent under the recipient's name; incoming ones
 * arrive in received(), are decoded and handed to the hub. Broadcasts carry only the id of what
 * changed, plus the avatar URL for a profile. A timer has the offline queue recount its frames
 * regularly.
 */
#include "cluster_peers.h"

#include "offline_queue.h"
#include "relay_hub.h"
#include "server_log.h"

#include <QtEndian>

namespace {
// Kept-frame counts are read again this often: other instances keep and confirm frames too.
constexpr int recountIntervalMs = 10'000;

// frame record = u8 mode, u8 chat ('0', '1', '2': kept for the origin's links too), i64 seq, u16 id length, id, u16 sender length, sender, frame
void appendShort(QByteArray *out, const QByteArray &text)
{
    // Text beyond 65535 bytes is cut, so that the 16-bit length always matches the bytes that
    // follow.
    const quint16 n = quint16(qMin<qsizetype>(text.size(), 0xffff));
    char length[2];
    qToBigEndian(n, length);
    out->append(length, 2).append(text.constData(), n);
}

bool readShort(const QByteArray &in, qsizetype *at, QString *out)
{
    // Both checks come before the bytes are touched, and the position moves only on success. At
    // position 10 a text of 5 bytes needs a record of at least 17, and the next field starts at
    // 17.
    if (*at + 2 > in.size())
        return false;
    const quint16 n = qFromBigEndian<quint16>(in.constData() + *at);
    if (*at + 2 + n > in.size())
        return false;
    *out = QString::fromUtf8(in.constData() + *at + 2, n);
    *at += 2 + n;
    return true;
}
} // namespace

QByteArray RemoteFrame::encode() const
{
    QByteArray out;
    // The fixed fields take 14 bytes: mode, chat, 8 of seq and two 2-byte lengths.
    out.reserve(qsizetype(utf8.size()) + msgId.size() + senderId.size() + 16);
    // keptForOrigin travels only with chat frames; for others it is written as '0' and decodes to
    // false.
    out.append(char(mode)).append(!chat ? '0' : keptForOrigin ? '2' : '1');
    char number[8];
    qToBigEndian(qint64(seq), number);
    out.append(number, 8);
    appendShort(&out, msgId.toUtf8());
    appendShort(&out, senderId.toUtf8());
    // The frame comes last and needs no length: decode() takes everything left over.
    out.append(utf8.data(), qsizetype(utf8.size()));
    return out;
}

// On failure the output may already be partly filled, so callers must use it only when this
// returns true.
bool RemoteFrame::decode(const QByteArray &bytes, RemoteFrame *out)
{
    // Mode, chat and seq occupy bytes 0 to 9; the reads below rely on that.
    if (bytes.size() < 10)
        return false;
    const char mode = bytes[0];
    // Checked before the cast, so that Mode never holds a value this build doesn't know.
    if (mode != char(Mode::Signal) && mode != char(Mode::Kept) && mode != char(Mode::Held))
        return false;
    out->mode = Mode(mode);
    out->chat = bytes[1] == '1' || bytes[1] == '2';
    out->keptForOrigin = bytes[1] == '2';
    out->seq = qFromBigEndian<qint64>(bytes.constData() + 2);
    qsizetype at = 10;
    if (!readShort(bytes, &at, &out->msgId) || !readShort(bytes, &at, &out->senderId))
        return false;
    out->utf8.assign(bytes.constData() + at, std::size_t(bytes.size() - at));
    return true;
}

// The presence takes a reference to the bus. Members are constructed in the order the header
// declares them, so m_bus must stay declared before m_presence.
ClusterPeers::ClusterPeers(Settings settings, RelayHub &hub, OfflineQueue &queue, QObject *parent)
    : QObject(parent), m_hub(hub), m_queue(queue),
      m_bus(ClusterBus::Settings{settings.address, {}, 256 * 1024, {}, [](const QString &line) { serverLog(line); }}),
      m_presence(m_bus, settings.presence)
{
    connect(&m_bus, &ClusterBus::received, this, &ClusterPeers::received);
    connect(&m_bus, &ClusterBus::broadcastReceived, this,
            [this](ClusterBus::Event event, const QByteArray &key, const QByteArray &body, const QByteArray &) {
                broadcastReceived(event, key, body);
            });
    // Only the return of the bus matters here: the hub then replays what was kept meanwhile.
    connect(&m_bus, &ClusterBus::availabilityChanged, this, [this](bool up) {
        if (up)
            m_hub.peersResumed();
    });
    // The hub announces its own users' changes; those of users it has no link of come from here.
    connect(&m_presence, &ClusterPresence::presenceChanged, this,
            [this](const QString &user, bool online) { m_hub.remotePresence(user, online); });
    m_recount.setInterval(recountIntervalMs);
    connect(&m_recount, &QTimer::timeout, this, [this] { m_queue.recount(); });
}

ClusterPeers::~ClusterPeers() = default;

void ClusterPeers::start()
{
    m_bus.start();
    m_presence.start();
    m_recount.start();
}

bool ClusterPeers::onlineElsewhere(const QString &user) const
{
    return !m_presence.instancesOf(user).isEmpty();
}

QStringList ClusterPeers::onlineElsewhereUsers() const
{
    QStringList out;
    // Not everyone the presence lists counts: a user is included only if instancesOf() names at
    // least one instance.
    for (const QString &user : m_presence.onlineUsers()) {
        if (onlineElsewhere(user))
            out.append(user);
    }
    return out;
}

void ClusterPeers::sendFrame(const QByteArray &instance, const QString &recipient, const RemoteFrame &frame,
                             Delivered delivered)
{
    // The key is the recipient and the body the encoded record, the layout received() expects on
    // the other side. The hub goes along as the context of the delivery callback.
    m_bus.send(instance, ClusterBus::Kind::Frame, recipient.toUtf8(), frame.encode(), &m_hub, std::move(delivered));
}

void ClusterPeers::sendConfirmed(const QByteArray &origin, const QString &recipient, const QString &msgId)
{
    // No callback is passed, so this side does not learn whether a confirmation arrived.
    m_bus.send(origin, ClusterBus::Kind::Confirmed, recipient.toUtf8(), msgId.toUtf8());
}

void ClusterPeers::groupChanged(const QString &groupId)
{
    m_bus.broadcast(ClusterBus::Event::GroupChanged, groupId.toUtf8(), {});
}

void ClusterPeers::profileChanged(const QString &userId, const QString &avatarUrl)
{
    m_bus.broadcast(ClusterBus::Event::ProfileChanged, userId.toUtf8(), avatarUrl.toUtf8());
}

void ClusterPeers::received(ClusterBus::Kind kind, const QByteArray &key, const QByteArray &body, const QByteArray &from)
{
    const QString user = QString::fromUtf8(key);
    // For a confirmation the body is the bare message id, not a frame record, so it must be
    // handled before decode().
    if (kind == ClusterBus::Kind::Confirmed)
        return m_hub.remoteConfirmed(user, QString::fromUtf8(body));
    RemoteFrame frame;
    // Unknown kinds and unreadable records are logged and dropped; the hub sees only frames that
    // decoded completely.
    if (kind != ClusterBus::Kind::Frame || !RemoteFrame::decode(body, &frame)) {
        serverLog(QStringLiteral("[Cluster] Dropped a record from instance %1 that this instance does not read")
                      .arg(QString::fromLatin1(from)));
        return;
    }
    m_hub.remoteFrame(from, user, frame);
}

void ClusterPeers::broadcastReceived(ClusterBus::Event event, const QByteArray &key, const QByteArray &body)
{
    // Any other event is ignored without a log line.
    if (event == ClusterBus::Event::GroupChanged)
        m_hub.remoteGroupChanged(QString::fromUtf8(key));
    else if (event == ClusterBus::Event::ProfileChanged)
        m_hub.remoteProfileChanged(QString::fromUtf8(key), QString::fromUtf8(body));
}
