#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// What this client knows of each contact's public key, kept in the profile so that a change is
// noticed across restarts: the key last seen for the contact (from a key-exchange message or a
// look-up on the server), whether the user marked the contact verified, and whether a change
// of key still waits to be shown in the conversation.
//
// Stored in its own INI file beside the chat database (safety_numbers.ini), one section per
// signed-in account: a few short entries per contact, read synchronously by the screens and
// written rarely, so it needs neither the database's worker thread nor a table in its schema.
//
// The first key seen for a contact is trusted as it is; a later different one is a change:
// the new key is kept, the contact is no longer verified, and keyChanged is emitted.
class PeerKeyLedger : public QObject
{
    Q_OBJECT

public:
    enum class Seen { Ignored, First, Same, Changed };

    // filePath empty: kept in memory only (tests without a profile).
    explicit PeerKeyLedger(const QString &filePath, QObject *parent = nullptr);
    ~PeerKeyLedger() override;

    // The account whose contacts are meant; empty without a session (everything is then
    // ignored).
    void setOwner(const QString &ownUserId);

    // A public key (Base64) that arrived for a contact.
    Seen observe(const QString &peerId, const QString &publicKeyB64);
    // The key last seen; empty when none has been.
    QString knownKey(const QString &peerId) const;
    bool isVerified(const QString &peerId) const;
    void setVerified(const QString &peerId, bool verified);
    // A change of key the conversation has not shown the user yet.
    bool hasChangeNotice(const QString &peerId) const;
    void dismissChangeNotice(const QString &peerId);

signals:
    // The contact's key differs from the one seen before; wasVerified: it had been verified.
    void keyChanged(const QString &peerId, bool wasVerified);
    // Anything kept for the contact changed.
    void peerChanged(const QString &peerId);

private:
    QString entry(const QString &peerId, const char *name) const;
    bool flag(const QString &peerId, const char *name) const;
    void setFlag(const QString &peerId, const char *name, bool value);
    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    void save();

    std::unique_ptr<QSettings> m_settings; // null: in memory only
    QVariantHash m_memory;
    QString m_owner;
};
