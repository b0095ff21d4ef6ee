#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>

struct evp_cipher_ctx_st;

// The building blocks of the end-to-end forms, on OpenSSL 3 EVP: X25519, HKDF-SHA256,
// AES-256-GCM with the nonce first and the tag last, and strict Base64. E2EEncryption is
// written on top of these; the tests run the reference vectors through them.
namespace oskel::crypto {

inline constexpr qsizetype kKeySize = 32;
inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
// Nonce plus tag: the size of a sealed empty message.
inline constexpr qsizetype kSealOverhead = kNonceSize + kTagSize;

// The HKDF info of every session key.
inline constexpr char kSessionKeyInfo[] = "oskel-e2e-v1";

// A failed primitive. The message names what went wrong and never carries key material.
class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// 32 secret bytes (a private key, a shared secret, a session key), wiped when destroyed.
class SecretKey
{
public:
    SecretKey() = default;
    SecretKey(const SecretKey &) = default;
    SecretKey &operator=(const SecretKey &) = default;
    ~SecretKey();

    // Absent unless the bytes are exactly kKeySize long.
    static std::optional<SecretKey> fromBytes(QByteArrayView bytes);

    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    static constexpr std::size_t size() { return std::size_t(kKeySize); }
    // A copy for storage; the caller owns (and should wipe) it.
    QByteArray toByteArray() const;

private:
    std::array<unsigned char, kKeySize> m_bytes{};
};

using Nonce = std::array<unsigned char, kNonceSize>;

// Cryptographically secure random bytes; throws CryptoError when the generator fails.
void fillRandom(unsigned char *out, std::size_t size);
Nonce randomNonce();
// A new X25519 private key from the private random generator.
SecretKey generatePrivateKey();

// The X25519 public key (32 bytes) of a private key.
QByteArray x25519PublicKey(const SecretKey &privateKey);
// The X25519 shared secret. Throws on a public key that is not 32 bytes or that gives the
// all-zero secret (a small-order point).
SecretKey x25519SharedSecret(const SecretKey &privateKey, QByteArrayView peerPublicKey);

// HKDF with HMAC-SHA256 (extract and expand) into out[0, length). An empty salt is the
// default salt of zeros.
void hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info,
                unsigned char *out, std::size_t length);
QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info,
                      std::size_t length);

// The session key shared with a peer: X25519, then HKDF-SHA256 with empty salt and info
// kSessionKeyInfo.
SecretKey deriveSessionKey(const SecretKey &privateKey, QByteArrayView peerPublicKey);

// AES-256-GCM without associated data. sealInto writes nonce, ciphertext and tag to out, which
// must hold plaintext.size() + kSealOverhead bytes.
void sealInto(const SecretKey &key, const Nonce &nonce, QByteArrayView plaintext, char *out);
QByteArray seal(const SecretKey &key, const Nonce &nonce, QByteArrayView plaintext);
// Verifies and decrypts nonce|ciphertext|tag into out, which must hold
// sealed.size() - kSealOverhead bytes. Throws CryptoError when too short or not authentic.
void openInto(const SecretKey &key, QByteArrayView sealed, char *out);
QByteArray open(const SecretKey &key, QByteArrayView sealed);
// open() for the many messages under one key: the cipher context and its key schedule are made
// once, and each message sets only its nonce. A failed message leaves it fit for the next. It
// holds the key's schedule until it goes (wiped then); one thread at a time.
class GcmOpener
{
public:
    explicit GcmOpener(const SecretKey &key);
    QByteArray open(QByteArrayView sealed);

private:
    struct Free
    {
        void operator()(evp_cipher_ctx_st *ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, Free> m_ctx;
};
// The same on a buffer the caller hands over, for large attachments: no second buffer of the
// same size is made (its pages would have to be faulted in afresh). sealInPlace turns the
// plaintext in buffer into nonce|ciphertext|tag; openInPlace turns nonce|ciphertext|tag into the
// plaintext, and on failure leaves buffer empty and throws CryptoError.
void sealInPlace(const SecretKey &key, const Nonce &nonce, QByteArray &buffer);
void openInPlace(const SecretKey &key, QByteArray &buffer);

// Standard-alphabet Base64 with "=" padding. Anything else (other characters, white space,
// missing or misplaced padding) is a failure: absent.
std::optional<QByteArray> fromBase64Strict(QByteArrayView text);
std::optional<QByteArray> fromBase64Strict(QStringView text);

} // namespace oskel::crypto
