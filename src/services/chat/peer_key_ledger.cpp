/*
 * Keeps the last public key and two flags for each contact of the current owner, in an INI file
 * or, without a path, in a hash. Names are built from the owner's id, so setOwner() has to come
 * first: until then reads come back empty or false and changes are dropped. observe() takes in
 * arriving keys and alone raises the change notice, while the other setters go through setFlag().
 */
#include "services/chat/peer_key_ledger.h"

#include "core/logging.h"

namespace {

constexpr char kKey[] = "key";
constexpr char kVerified[] = "verified";
constexpr char kNotice[] = "changeNotice";

// A settings key part that holds no group separator whatever the id.
QString part(const QString &id)
{
    // Percent-encoding leaves only ASCII, so fromLatin1 loses nothing: "a/b" becomes "a%2Fb".
    return QString::fromLatin1(id.toUtf8().toPercentEncoding());
}

} // namespace

PeerKeyLedger::PeerKeyLedger(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_settings(filePath.isEmpty() ? nullptr : std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

QVariant PeerKeyLedger::value(const QString &name) const
{
    return m_settings ? m_settings->value(name) : m_memory.value(name);
}

void PeerKeyLedger::setValue(const QString &name, const QVariant &value)
{
    if (m_settings)
        m_settings->setValue(name, value);
    else
        m_memory.insert(name, value);
}

void PeerKeyLedger::save()
{
    if (m_settings)
        m_settings->sync();
}

PeerKeyLedger::~PeerKeyLedger() = default;

void PeerKeyLedger::setOwner(const QString &ownUserId)
{
    m_owner = ownUserId;
}

QString PeerKeyLedger::entry(const QString &peerId, const char *name) const
{
    return part(m_owner) + u'/' + part(peerId) + u'/' + QLatin1String(name);
}

bool PeerKeyLedger::flag(const QString &peerId, const char *name) const
{
    return !m_owner.isEmpty() && value(entry(peerId, name)).toBool();
}

void PeerKeyLedger::setFlag(const QString &peerId, const char *name, bool value)
{
    // A missing flag reads as false, so clearing one that was never set writes and emits nothing.
    if (m_owner.isEmpty() || flag(peerId, name) == value)
        return;
    setValue(entry(peerId, name), value);
    save();
    emit peerChanged(peerId);
}

PeerKeyLedger::Seen PeerKeyLedger::observe(const QString &peerId, const QString &publicKeyB64)
{
    if (m_owner.isEmpty() || peerId.isEmpty() || publicKeyB64.isEmpty() || peerId == m_owner)
        return Seen::Ignored;
    const QString known = knownKey(peerId);
    if (known == publicKeyB64)
        return Seen::Same;
    // Stored before any signal, so that a slot calling knownKey() already gets the new key.
    setValue(entry(peerId, kKey), publicKeyB64);
    if (known.isEmpty()) {
        save();
        emit peerChanged(peerId);
        return Seen::First;
    }
    // Read before the flag is cleared below, since keyChanged has to report the old state.
    const bool wasVerified = isVerified(peerId);
    // Written directly because setFlag() would save and emit peerChanged for each flag, ahead of
    // keyChanged.
    setValue(entry(peerId, kVerified), false);
    setValue(entry(peerId, kNotice), true);
    save();
    logLine(QStringLiteral("[E2E] Public key changed for ") + peerId);
    emit keyChanged(peerId, wasVerified);
    emit peerChanged(peerId);
    return Seen::Changed;
}

QString PeerKeyLedger::knownKey(const QString &peerId) const
{
    return m_owner.isEmpty() ? QString() : value(entry(peerId, kKey)).toString();
}

bool PeerKeyLedger::isVerified(const QString &peerId) const
{
    return flag(peerId, kVerified);
}

void PeerKeyLedger::setVerified(const QString &peerId, bool verified)
{
    // Marking needs a known key to vouch for; clearing is let through without one.
    if (!knownKey(peerId).isEmpty() || !verified)
        setFlag(peerId, kVerified, verified);
}

bool PeerKeyLedger::hasChangeNotice(const QString &peerId) const
{
    return flag(peerId, kNotice);
}

void PeerKeyLedger::dismissChangeNotice(const QString &peerId)
{
    setFlag(peerId, kNotice, false);
}
