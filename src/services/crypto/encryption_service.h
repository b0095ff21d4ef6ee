#pragma once

#include "services/crypto/crypto_primitives.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <deque>
#include <unordered_map>
#include <optional>

class PreferencesStore;
class SecureStore;

// End-to-end encryption of one-to-one conversations: the installation's X25519 key pair, one
// AES-256-GCM session key per peer (X25519 then HKDF-SHA256), the "E2E:" text form and the raw
// byte form (nonce, ciphertext, tag). Lives on the GUI thread; the cipher operations are
// synchronous (microseconds per message).
class E2EEncryption
{
public:
    E2EEncryption(PreferencesStore &prefs, SecureStore &secure);
    E2EEncryption(const E2EEncryption &) = delete;
    E2EEncryption &operator=(const E2EEncryption &) = delete;

    // Loads the stored key pair, or makes and stores a new one. May run any number of times;
    // overlapping runs take turns. A failure to store a new pair throws StoreError.
    QCoro::Task<> init();
    // Own public key as Base64; empty when the stored pair had no public key.
    QCoro::Task<QString> getPublicKeyBase64();
    // Sets the session key of a peer from its Base64 public key (empty key: nothing happens).
    QCoro::Task<> deriveSessionKey(QString peerId, QString peerPublicKeyB64);
    bool hasSessionKey(const QString &peerId) const;
    // Forgets every session key (logout); the key pair stays.
    void clearSessionKeys();

    // "E2E:" form of the text, or the text unchanged without a session key.
    QString encrypt(const QString &peerId, const QString &plaintext);
    // The plaintext, the text unchanged when it is not in the "E2E:" form, or a placeholder.
    QString decrypt(const QString &peerId, const QString &text);
    // One of decrypt's placeholders (missing key, damaged data, failed decryption).
    static bool isPlaceholder(const QString &text);
    std::optional<QByteArray> encryptBytes(const QString &peerId, const QByteArray &bytes);
    std::optional<QByteArray> decryptBytes(const QString &peerId, const QByteArray &bytes);
    // The same on a buffer handed over (a large attachment): it is turned into the result in
    // place, without a second buffer of its size.
    std::optional<QByteArray> encryptBytes(const QString &peerId, QByteArray &&bytes);
    std::optional<QByteArray> decryptBytes(const QString &peerId, QByteArray &&bytes);

private:
    template<typename Seal>
    std::optional<QByteArray> sealBytes(const QString &peerId, Seal seal);
    template<typename Open>
    std::optional<QByteArray> openBytes(const QString &peerId, qsizetype size, Open open);

    struct KeyPair
    {
        oskel::crypto::SecretKey privateKey;
        QByteArray publicKey; // 32 bytes, or empty when the store held none
    };

    // One init at a time: a second caller waits until the first has finished.
    class InitTurns
    {
    public:
        struct Awaiter
        {
            InitTurns &turns;
            bool await_ready() noexcept;
            void await_suspend(std::coroutine_handle<> waiter) { turns.m_waiting.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        Awaiter take() { return Awaiter{*this}; }
        // Hands the turn to the next waiter, if any.
        void pass();

    private:
        bool m_busy = false;
        std::deque<std::coroutine_handle<>> m_waiting;
    };

    QCoro::Task<> _load();
    QCoro::Task<> _generateNewKeyPair();
    static std::optional<KeyPair> _decodeKeyPair(const QString &privateB64, const QString &publicB64);
    const oskel::crypto::SecretKey *_sessionKey(const QString &peerId) const;

    PreferencesStore &m_prefs;
    SecureStore &m_secure;
    std::optional<KeyPair> _keyPair;
    QHash<QString, oskel::crypto::SecretKey> _sessionKeys;
    // The decryption contexts of the session keys in use, made on first use; they go with
    // their key.
    std::unordered_map<QString, oskel::crypto::GcmOpener> _openers;
    InitTurns m_initTurns;
};
