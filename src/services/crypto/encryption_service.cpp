/*
 * Holds this installation's key pair, turns a peer's public key into a session key, and seals or
 * opens texts and byte buffers with it. Data flows from the two stores into _keyPair, from there
 * through deriveSessionKey into _sessionKeys, and on to the encrypt and decrypt methods. Those
 * methods find no key for a peer until deriveSessionKey has succeeded for it, while the key pair
 * itself is loaded on demand. A CryptoError is caught and logged inside the method that met it, so
 * callers see a return value; store failures during init do reach them.
 */
#include "services/crypto/encryption_service.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QStringDecoder>

#include <openssl/crypto.h>

using namespace oskel::crypto;

namespace {

const QString kPrivateKeyEntry = QStringLiteral("e2e_private_key");
const QString kPublicKeyEntry = QStringLiteral("e2e_public_key");
const QString kTextPrefix = QStringLiteral("E2E:");
const QString kMissingKeyText = QStringLiteral("[加密消息 - 缺少密钥]");
const QString kCorruptText = QStringLiteral("[加密消息 - 数据损坏]");
const QString kFailedText = QStringLiteral("[解密失败]");

void logNoSessionKey(const QString &peerId, const char *consequence)
{
    logLine(QStringLiteral("[E2E] No session key for ") + peerId + QStringLiteral(", ")
            + QLatin1String(consequence));
}

// Base64 of secret bytes; the raw copy is wiped before returning.
QString secretToBase64(const SecretKey &key)
{
    QByteArray raw = key.toByteArray();
    QByteArray encoded = raw.toBase64();
    const QString text = QString::fromLatin1(encoded);
    OPENSSL_cleanse(raw.data(), std::size_t(raw.size()));
    OPENSSL_cleanse(encoded.data(), std::size_t(encoded.size()));
    return text;
}

// Decrypted bytes must be UTF-8 exactly: no replacement characters are made up, a leading
// byte order mark is kept as it was sent.
QString decodeUtf8Strict(const QByteArray &bytes)
{
    // Stateless also makes a sequence cut off at the end count as an error: the bytes E2 82 alone
    // are refused instead of being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() only prepares the conversion. Assigning it to a QString runs it, so hasError()
    // means something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw CryptoError("plaintext is not valid UTF-8");
    return text;
}

} // namespace

// A free turn is taken here without suspending. When it is busy, false leads to await_suspend,
// which puts the coroutine at the end of the queue.
bool E2EEncryption::InitTurns::Awaiter::await_ready() noexcept
{
    if (turns.m_busy)
        return false;
    turns.m_busy = true;
    return true;
}

void E2EEncryption::InitTurns::pass()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The handle leaves the queue before it is resumed, because the resumed init may finish at
    // once and call pass() again from inside this call. Since m_busy stays true throughout, a
    // newcomer queues up and cannot overtake.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    next.resume(); // the turn stays taken: it now belongs to `next`
}

E2EEncryption::E2EEncryption(PreferencesStore &prefs, SecureStore &secure)
    : m_prefs(prefs)
    , m_secure(secure)
{
}

QCoro::Task<> E2EEncryption::init()
{
    co_await m_initTurns.take();
    // A destructor passes the turn on, so it also happens when _load() throws. Otherwise one
    // failed store access would leave the later callers suspended for good.
    struct PassOn
    {
        InitTurns &turns;
        ~PassOn() { turns.pass(); }
    } passOn{m_initTurns};
    co_await _load();
}

QCoro::Task<> E2EEncryption::_load()
{
    const std::optional<QString> storedPrivate = co_await m_secure.read(kPrivateKeyEntry);
    if (!storedPrivate) {
        co_await _generateNewKeyPair();
        co_return;
    }
    // A missing public entry is handed over as empty text, so a private key stored alone still
    // loads.
    std::optional<KeyPair> pair =
        _decodeKeyPair(*storedPrivate, m_prefs.value(kPublicKeyEntry).value_or(QString()));
    if (!pair) {
        co_await _generateNewKeyPair(); // the unreadable pair is given up
        co_return;
    }
    _keyPair = std::move(pair);
    logLine(QStringLiteral("[E2E] Loaded existing key pair"));
}

// Gives no value when either text is not strict Base64, the private bytes are refused by
// SecretKey, or the public key has a wrong length. _load() answers each of these with a new pair.
std::optional<E2EEncryption::KeyPair> E2EEncryption::_decodeKeyPair(const QString &privateB64,
                                                                    const QString &publicB64)
{
    std::optional<QByteArray> privateBytes = fromBase64Strict(privateB64.toUtf8());
    const std::optional<QByteArray> publicBytes = fromBase64Strict(publicB64.toUtf8());
    if (!privateBytes || !publicBytes)
        return std::nullopt;
    std::optional<SecretKey> privateKey = SecretKey::fromBytes(*privateBytes);
    // SecretKey has been built by now, so the plain copy is wiped before the checks below can
    // return.
    OPENSSL_cleanse(privateBytes->data(), std::size_t(privateBytes->size()));
    if (!privateKey || (!publicBytes->isEmpty() && publicBytes->size() != kKeySize))
        return std::nullopt;
    return KeyPair{*privateKey, *publicBytes};
}

QCoro::Task<> E2EEncryption::_generateNewKeyPair()
{
    // The public half starts empty and is computed from the private key, so the two always match.
    KeyPair pair{generatePrivateKey(), {}};
    pair.publicKey = x25519PublicKey(pair.privateKey);
    // The public half is stored first: if the private write then fails, the next init finds no
    // private key and starts over, instead of loading a private key without its public half
    // for good. The pair is adopted only once both are stored; a StoreError goes to the caller.
    m_prefs.setValue(kPublicKeyEntry, QString::fromLatin1(pair.publicKey.toBase64()));
    co_await m_secure.write(kPrivateKeyEntry, secretToBase64(pair.privateKey));
    _keyPair = std::move(pair);
    logLine(QStringLiteral("[E2E] Generated new X25519 key pair"));
}

QCoro::Task<QString> E2EEncryption::getPublicKeyBase64()
{
    if (!_keyPair)
        co_await init();
    // init() either sets _keyPair or throws, so the pair exists whenever this line is reached.
    co_return QString::fromLatin1(_keyPair->publicKey.toBase64());
}

// The strings are taken by value because the coroutine may suspend in init(), and references to a
// caller's temporaries could be dangling afterwards.
QCoro::Task<> E2EEncryption::deriveSessionKey(QString peerId, QString peerPublicKeyB64)
{
    if (!_keyPair)
        co_await init();
    if (peerPublicKeyB64.isEmpty())
        co_return;
    try {
        const std::optional<QByteArray> peerKey = fromBase64Strict(peerPublicKeyB64.toUtf8());
        if (!peerKey)
            throw CryptoError("public key is not valid Base64");
        // Replaces an earlier key of the peer. If the derivation throws, neither this insert nor
        // the erase below happens, and the earlier key stays in use with its opener.
        _sessionKeys.insert(peerId, oskel::crypto::deriveSessionKey(_keyPair->privateKey, *peerKey));
        // A cached opener was built from the previous key; left in place, decrypt() would go on
        // using it and fail on messages sealed with the new one.
        _openers.erase(peerId);
    } catch (const CryptoError &e) {
        logLine(QStringLiteral("[E2E] Key derivation failed for ") + peerId + QStringLiteral(": ")
                + errorText(e));
        co_return;
    }
    logLine(QStringLiteral("[E2E] Derived session key for peer ") + peerId);
}

bool E2EEncryption::hasSessionKey(const QString &peerId) const
{
    return _sessionKeys.contains(peerId);
}

void E2EEncryption::clearSessionKeys()
{
    _sessionKeys.clear(); // each key wipes itself
    _openers.clear();
}

// The pointer leads into _sessionKeys and holds only until that hash is next changed, so callers
// use it at once and do not store it.
const SecretKey *E2EEncryption::_sessionKey(const QString &peerId) const
{
    const auto it = _sessionKeys.constFind(peerId);
    return it == _sessionKeys.cend() ? nullptr : &*it;
}

QString E2EEncryption::encrypt(const QString &peerId, const QString &plaintext)
{
    const SecretKey *key = _sessionKey(peerId);
    if (!key) {
        logNoSessionKey(peerId, "sending plaintext");
        return plaintext;
    }
    try {
        // Each message gets a fresh nonce, since repeating one under the same key breaks both the
        // secrecy and the authentication of GCM.
        const QByteArray sealed = seal(*key, randomNonce(), plaintext.toUtf8());
        return kTextPrefix + QString::fromLatin1(sealed.toBase64());
    } catch (const CryptoError &e) {
        logLine(QStringLiteral("[E2E] Encryption failed: ") + errorText(e));
        return plaintext;
    }
}

bool E2EEncryption::isPlaceholder(const QString &text)
{
    return text == kMissingKeyText || text == kCorruptText || text == kFailedText;
}

QString E2EEncryption::decrypt(const QString &peerId, const QString &text)
{
    // The prefix is tested before the key lookup, so ordinary text passes through even for a peer
    // without a session key.
    if (!text.startsWith(kTextPrefix))
        return text;
    const SecretKey *key = _sessionKey(peerId);
    if (!key)
        return kMissingKeyText;
    try {
        const std::optional<QByteArray> sealed =
            fromBase64Strict(QStringView(text).mid(kTextPrefix.size()));
        if (!sealed)
            throw CryptoError("ciphertext is not valid Base64");
        // Valid Base64 too short to hold the sealing overhead counts as damaged data. Bad Base64,
        // a failed opening and invalid UTF-8 throw instead and end in kFailedText.
        if (sealed->size() < kSealOverhead)
            return kCorruptText;
        // The context is made for the first message that gets this far and reused for the peer's
        // later ones, so the key setup is not repeated per message.
        auto opener = _openers.find(peerId);
        if (opener == _openers.end())
            opener = _openers.emplace(peerId, GcmOpener(*key)).first;
        return decodeUtf8Strict(opener->second.open(*sealed));
    } catch (const CryptoError &e) {
        logLine(QStringLiteral("[E2E] Decryption failed: ") + errorText(e));
        return kFailedText;
    }
}

// Common frame of both encryptBytes overloads: it finds the key, and turns a missing key or a
// CryptoError into no value. The callable runs only when there is a key.
template<typename Seal>
std::optional<QByteArray> E2EEncryption::sealBytes(const QString &peerId, Seal seal)
{
    const SecretKey *key = _sessionKey(peerId);
    if (!key) {
        logNoSessionKey(peerId, "cannot encrypt bytes");
        return std::nullopt;
    }
    try {
        return seal(*key);
    } catch (const CryptoError &e) {
        logLine(QStringLiteral("[E2E] Bytes encryption failed: ") + errorText(e));
        return std::nullopt;
    }
}

template<typename Open>
std::optional<QByteArray> E2EEncryption::openBytes(const QString &peerId, qsizetype size, Open open)
{
    const SecretKey *key = _sessionKey(peerId);
    if (!key) {
        logNoSessionKey(peerId, "cannot decrypt bytes");
        return std::nullopt;
    }
    // Checked before the callable runs, so a buffer handed over by move is still untouched when it
    // is refused for its size.
    if (size < kSealOverhead) {
        logLine(QStringLiteral("[E2E] Bytes too short to decrypt: ") + QString::number(size));
        return std::nullopt;
    }
    try {
        return open(*key);
    } catch (const CryptoError &e) {
        logLine(QStringLiteral("[E2E] Bytes decryption failed: ") + errorText(e));
        return std::nullopt;
    }
}

std::optional<QByteArray> E2EEncryption::encryptBytes(const QString &peerId, const QByteArray &bytes)
{
    return sealBytes(peerId, [&bytes](const SecretKey &key) { return seal(key, randomNonce(), bytes); });
}

// The buffer is moved inside the callable, so without a session key the caller still has its
// bytes. Once sealing has begun they are gone, even if it fails.
std::optional<QByteArray> E2EEncryption::encryptBytes(const QString &peerId, QByteArray &&bytes)
{
    return sealBytes(peerId, [&bytes](const SecretKey &key) {
        QByteArray buffer = std::move(bytes);
        sealInPlace(key, randomNonce(), buffer);
        return buffer;
    });
}

std::optional<QByteArray> E2EEncryption::decryptBytes(const QString &peerId, const QByteArray &bytes)
{
    return openBytes(peerId, bytes.size(), [&bytes](const SecretKey &key) { return open(key, bytes); });
}

std::optional<QByteArray> E2EEncryption::decryptBytes(const QString &peerId, QByteArray &&bytes)
{
    // The lambda only holds a reference, so bytes.size() is read while the buffer is still full;
    // the move comes later, when openBytes calls it.
    return openBytes(peerId, bytes.size(), [&bytes](const SecretKey &key) {
        QByteArray buffer = std::move(bytes);
        openInPlace(key, buffer);
        return buffer;
    });
}
