/*
 * Keeps two views of who is online: this instance's link counts in m_local, and the users of other
 * instances in m_remote, indexed by user in m_where. Local changes are written to Redis and
 * broadcast; remote ones arrive as whole readings or single events, ordered by a change number per
 * instance, and both are applied by setRemote(). The refresh timer renews this instance's expiry
 * and finds instances that appeared or died. Each change compares isOnline() before and after, so
 * presenceChanged reports only a flip of the overall state.
 */
#include "cluster_presence.h"

namespace {

const QByteArray kInstances = QByteArrayLiteral("oskel:instances");
const QByteArray kInstancePrefix = QByteArrayLiteral("oskel:instance:");
const QByteArray kLinksPrefix = QByteArrayLiteral("oskel:links:");
const QByteArray kSeqField = QByteArrayLiteral(""); // no user id is empty

// The live ids; the expired ones are removed with their hashes.
const QByteArray kListLive = QByteArrayLiteral(R"(
local live = {}
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  if redis.call('EXISTS', ARGV[1] .. id) == 1 then
    live[#live + 1] = id
  else
    redis.call('SREM', KEYS[1], id)
    redis.call('DEL', ARGV[2] .. id)
  end
end
return live
)");

} // namespace

ClusterPresence::ClusterPresence(ClusterBus &bus, Settings settings, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_settings(settings)
    , m_instanceKey(kInstancePrefix + bus.instanceId())
    , m_linksKey(kLinksPrefix + bus.instanceId())
{
    connect(&m_refresh, &QTimer::timeout, this, &ClusterPresence::refresh);
    connect(&m_bus, &ClusterBus::availabilityChanged, this, [this](bool available) {
        if (available) {
            m_upFor.start();
            for (Remote &remote : m_remote)
                remote.fetched = false; // Redis may have restarted empty, or events were missed
            // First, so that the refresh finds the instance key already set and does not write
            // everything a second time.
            republish();
            refresh();
        } else {
            m_downFor.start();
        }
    });
    connect(&m_bus, &ClusterBus::broadcastReceived, this,
            [this](ClusterBus::Event event, const QByteArray &key, const QByteArray &body, const QByteArray &from) {
                if (event == ClusterBus::Event::Presence)
                    presenceEvent(from, key, body);
            });
    // Runs from construction, so a Redis that was never reached counts as down too.
    m_downFor.start();
}

void ClusterPresence::start()
{
    m_refresh.start(m_settings.refreshMs);
    // The bus may have come up before this object was connected to its signal, which is emitted
    // only on a change.
    if (m_bus.isAvailable()) {
        m_upFor.start();
        republish();
        refresh();
    }
}

QList<QByteArray> ClusterPresence::instancesOf(const QString &user) const
{
    const auto it = m_where.constFind(user);
    return it == m_where.cend() ? QList<QByteArray>() : it->values();
}

QStringList ClusterPresence::onlineUsers() const
{
    // A set, because a user can have links here and elsewhere and must be listed once.
    QSet<QString> users(m_local.keyBegin(), m_local.keyEnd());
    for (auto it = m_where.cbegin(); it != m_where.cend(); ++it)
        users.insert(it.key());
    QStringList list(users.begin(), users.end());
    list.sort();
    return list;
}

void ClusterPresence::linkOpened(const QString &user)
{
    // Has to be read before the count changes, as changing() compares it with the state
    // afterwards.
    const bool wasOnline = isOnline(user);
    // A missing user starts at 0, so the first link gives 1 and is broadcast; a second gives 2 and
    // is only written to Redis.
    const bool first = ++m_local[user] == 1;
    writeLocal(user); // before the broadcast, which a full batch may publish at once
    if (first)
        m_bus.broadcast(ClusterBus::Event::Presence, user.toUtf8(), QByteArray::number(m_seq) + " 1");
    changing(user, wasOnline);
}

void ClusterPresence::linkClosed(const QString &user)
{
    // A close without a matching open is ignored, which keeps the counts above zero.
    const auto it = m_local.find(user);
    if (it == m_local.end())
        return;
    const bool wasOnline = isOnline(user);
    const bool last = --*it == 0;
    // Erased rather than left at 0: isOnline() asks only whether the user is in the table.
    if (last)
        m_local.erase(it);
    writeLocal(user);
    // Carries the number writeLocal() has just raised: with m_seq at 41 before the call, the event
    // reads "42 0".
    if (last)
        m_bus.broadcast(ClusterBus::Event::Presence, user.toUtf8(), QByteArray::number(m_seq) + " 0");
    changing(user, wasOnline);
}

// One change: the user's count (or its removal) and the change number, in one transaction.
void ClusterPresence::writeLocal(const QString &user)
{
    // Raised even while Redis is away, so the numbers keep growing and the later full write is
    // newer than anything the others have read.
    ++m_seq;
    if (!m_bus.isAvailable())
        return; // written whole when Redis is back
    // A user already erased gives 0, which selects the removal below.
    const int links = m_local.value(user);
    RedisConnection &redis = m_bus.redis();
    // The transaction keeps a reader from seeing the new count with the old change number, or the
    // reverse.
    redis.command({"MULTI"});
    if (links > 0)
        redis.command({"HSET", m_linksKey, user.toUtf8(), QByteArray::number(links), kSeqField, QByteArray::number(m_seq)});
    else
        redis.command({"HDEL", m_linksKey, user.toUtf8()});
    redis.command({"HSET", m_linksKey, kSeqField, QByteArray::number(m_seq)});
    // Needed on each write: if the hash had expired, HSET made a new one that has no expiry of its
    // own.
    redis.command({"PEXPIRE", m_linksKey, QByteArray::number(m_settings.ttlMs)});
    redis.command({"EXEC"});
}

// Everything this instance holds, as one transaction (after Redis restarted it holds nothing).
void ClusterPresence::republish()
{
    RedisConnection &redis = m_bus.redis();
    // The change number goes in first, so the command has a pair to write even when no user is
    // online, and the hash exists for others to read.
    QList<QByteArray> hset{"HSET", m_linksKey, kSeqField, QByteArray::number(m_seq)};
    for (auto it = m_local.cbegin(); it != m_local.cend(); ++it)
        hset << it.key().toUtf8() << QByteArray::number(it.value());
    const QByteArray ttl = QByteArray::number(m_settings.ttlMs);
    redis.command({"MULTI"});
    // Clears users who left while their removal could not be written.
    redis.command({"DEL", m_linksKey});
    redis.command(hset);
    redis.command({"PEXPIRE", m_linksKey, ttl});
    redis.command({"SET", m_instanceKey, "1", "PX", ttl});
    redis.command({"SADD", kInstances, m_bus.instanceId()});
    redis.command({"EXEC"});
}

void ClusterPresence::refresh()
{
    if (!m_bus.isAvailable()) {
        // With a ttl of 5000 ms, the remote view is kept for outages shorter than 5 seconds and
        // dropped at the first refresh after that. keys() is a copy, so dropInstance() may remove
        // entries during the loop.
        if (m_downFor.isValid() && m_downFor.elapsed() >= m_settings.ttlMs)
            for (const QByteArray &instance : m_remote.keys())
                dropInstance(instance); // the others have forgotten us by now, and we cannot see them
        return;
    }
    RedisConnection &redis = m_bus.redis();
    const QByteArray ttl = QByteArray::number(m_settings.ttlMs);
    // No key before this SET: this instance was taken for dead (its refreshes came too late, or
    // Redis lost it), and whoever noticed has deleted its hash: write everything again.
    redis.command({"SET", m_instanceKey, "1", "PX", ttl, "GET"}, this, [this](const RedisReply &reply) {
        if (reply.type == RedisReply::Type::Nil)
            republish();
    });
    redis.command({"PEXPIRE", m_linksKey, ttl});
    redis.command({"SADD", kInstances, m_bus.instanceId()});
    redis.command({"EVAL", kListLive, "1", kInstances, kInstancePrefix, kLinksPrefix}, this,
                  [this](const RedisReply &reply) {
                      // A failed command must not pass for an empty list, which would drop all the
                      // others.
                      if (reply.type != RedisReply::Type::Array)
                          return;
                      QList<QByteArray> live;
                      for (const RedisReply &id : reply.elements)
                          live.append(id.text);
                      liveListed(live);
                  });
}

void ClusterPresence::liveListed(const QList<QByteArray> &live)
{
    const QSet<QByteArray> liveSet(live.begin(), live.end());
    // Right after Redis came back the others may not have written themselves again yet.
    if (m_upFor.isValid() && m_upFor.elapsed() >= m_settings.ttlMs) {
        // With a ttl of 5000 ms, an instance missing from the list 3 seconds after Redis came back
        // is kept; from 5 seconds on it is dropped.
        for (const QByteArray &instance : m_remote.keys())
            if (!liveSet.contains(instance))
                dropInstance(instance);
    }
    for (const QByteArray &instance : live) {
        if (instance == m_bus.instanceId())
            continue;
        // An instance known only through an event has an entry that was never fetched, so it is
        // still read whole here.
        const auto it = m_remote.constFind(instance);
        if (it == m_remote.cend() || !it->fetched)
            fetch(instance);
    }
}

void ClusterPresence::fetch(const QByteArray &instance)
{
    // One reading at a time per instance, however many refreshes pass before the answer comes.
    if (m_fetching.contains(instance))
        return;
    m_fetching.insert(instance);
    m_bus.redis().command({"HGETALL", kLinksPrefix + instance}, this,
                          [this, instance](const RedisReply &reply) {
                              // Removed for failed replies too, or this instance could not be read
                              // again.
                              m_fetching.remove(instance);
                              fetched(instance, reply);
                          });
}

void ClusterPresence::fetched(const QByteArray &instance, const RedisReply &reply)
{
    // Leaves fetched false, so a later refresh tries again.
    if (reply.type != RedisReply::Type::Array)
        return;
    qint64 seq = -1;
    QSet<QString> users;
    // HGETALL answers with a flat list: field, value, field, value.
    for (qsizetype i = 0; i + 1 < reply.elements.size(); i += 2) {
        const QByteArray &field = reply.elements.at(i).text;
        const QByteArray &value = reply.elements.at(i + 1).text;
        if (field == kSeqField)
            seq = value.toLongLong();
        else if (value.toInt() > 0)
            users.insert(QString::fromUtf8(field));
    }
    Remote &remote = m_remote[instance];
    // An event newer than this reading arrived first: read again on the next refresh.
    if (seq < remote.seq)
        return;
    // An equal number is accepted, unlike in presenceEvent(): the reading is complete, while
    // single events before it may have been missed.
    remote.seq = seq;
    remote.fetched = true;
    // A copy, because setRemote() removes from the set being walked.
    const QSet<QString> before = remote.users;
    for (const QString &user : before)
        if (!users.contains(user))
            setRemote(instance, user, false);
    for (const QString &user : users)
        setRemote(instance, user, true);
}

void ClusterPresence::presenceEvent(const QByteArray &instance, const QByteArray &key, const QByteArray &body)
{
    const QList<QByteArray> parts = body.split(' ');
    if (parts.size() != 2)
        return;
    const qint64 seq = parts.at(0).toLongLong();
    // An unknown instance gets an entry here with fetched still false, so its other users are read
    // once a refresh lists it.
    Remote &remote = m_remote[instance];
    // Gaps are normal, as each link change raises the number but only a first or last link is
    // broadcast. After 42, an event numbered 45 is applied and one numbered 42 or less is not.
    if (seq <= remote.seq)
        return; // older than what we read
    remote.seq = seq;
    setRemote(instance, QString::fromUtf8(key), parts.at(1) == "1");
}

void ClusterPresence::setRemote(const QByteArray &instance, const QString &user, bool present)
{
    Remote &remote = m_remote[instance];
    // Repeated news changes nothing, so callers may pass users already known.
    if (remote.users.contains(user) == present)
        return;
    const bool wasOnline = isOnline(user);
    if (present) {
        remote.users.insert(user);
        m_where[user].insert(instance);
    } else {
        remote.users.remove(user);
        auto where = m_where.find(user);
        // The comma removes the instance first and then tests what is left. An empty set must go,
        // or isOnline() would still find the user.
        if (where != m_where.end() && (where->remove(instance), where->isEmpty()))
            m_where.erase(where);
    }
    // Only after both tables agree. A user on two instances who loses one is still online, so no
    // signal follows.
    changing(user, wasOnline);
}

void ClusterPresence::dropInstance(const QByteArray &instance)
{
    const auto it = m_remote.constFind(instance);
    if (it == m_remote.cend())
        return;
    // Users leave one by one through setRemote(), so each gets its own online check and signal.
    const QSet<QString> users = it->users;
    for (const QString &user : users)
        setRemote(instance, user, false);
    // Last, because setRemote() looks the entry up with [] and would create it again.
    m_remote.remove(instance);
}

void ClusterPresence::changing(const QString &user, bool wasOnline)
{
    const bool online = isOnline(user);
    if (online != wasOnline)
        emit presenceChanged(user, online);
}
