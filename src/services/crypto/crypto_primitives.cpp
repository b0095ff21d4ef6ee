/*
 * Wraps OpenSSL's EVP interface into key agreement, key derivation and authenticated encryption,
 * and adds a strict Base64 decoder. A session key comes from X25519 followed by HKDF; the seal
 * functions then lay a message out as nonce, ciphertext and tag, and the open functions take that
 * layout apart and check the tag. The in-place variants do the same inside one buffer, and
 * GcmOpener keeps one cipher context for many messages. OpenSSL failures end in an exception,
 * whereas undecodable Base64 and a key of the wrong length give an absent value.
 */
#include "services/crypto/crypto_primitives.h"

#include <QString>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

namespace oskel::crypto {

namespace {

// Makes a unique_ptr deleter from an OpenSSL free function given as a template argument. The
// deleter has no state, and the context or key is released on each way out of a function,
// exceptions included.
template<auto Free>
struct Deleter
{
    template<typename T>
    void operator()(T *p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// EVP takes lengths as int: long inputs go through in slices of this size.
constexpr qsizetype kMaxSlice = qsizetype(1) << 30;

// Drops OpenSSL's queued error details (they could only repeat what we report) and throws.
[[noreturn]] void fail(const char *what)
{
    // The error queue belongs to the calling thread; entries left in it could be mistaken for the
    // cause of a later, unrelated failure.
    ERR_clear_error();
    throw CryptoError(what);
}

// The algorithms are fetched once and shared by every caller (they are immutable and
// reference-counted by OpenSSL, so any thread may use them).
const EVP_CIPHER *aes256Gcm()
{
    // Initialised once, even with several threads calling. A failed fetch is kept as null too, so
    // later calls throw as well rather than try again.
    static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        fail("AES-256-GCM is not available");
    return cipher;
}

EVP_KDF *hkdf()
{
    static EVP_KDF *const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        fail("HKDF is not available");
    return kdf;
}

PkeyPtr x25519PrivateKey(const SecretKey &privateKey)
{
    // OpenSSL copies the raw bytes into the key object, so the result does not depend on the
    // SecretKey staying alive.
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(),
                                             SecretKey::size()));
    if (!key)
        fail("unusable private key");
    return key;
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

// Gives a context ready for data, with key and nonce set. The nonce must point to 12 readable
// bytes, which is GCM's default IV length, so no length has to be set. The direction chosen here
// must match the one later passed to cipherUpdate.
CipherCtxPtr newCipherContext(const SecretKey &key, const unsigned char *nonce, bool encrypt)
{
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("out of memory");
    const int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce, nullptr)
                           : EVP_DecryptInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce, nullptr);
    if (ok != 1)
        fail("cipher set-up failed");
    return ctx;
}

// Runs the cipher over [in, in + size) into out, slice by slice. GCM is a stream mode: the
// output is exactly as long as the input.
void cipherUpdate(EVP_CIPHER_CTX *ctx, const unsigned char *in, qsizetype size,
                  unsigned char *out, bool encrypt)
{
    // An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB, the context carrying the state from
    // slice to slice. An empty input makes no call at all.
    while (size > 0) {
        const int slice = int(std::min(size, kMaxSlice));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, slice)
                               : EVP_DecryptUpdate(ctx, out, &written, in, slice);
        // A count other than the slice length would put the following slices at the wrong offset,
        // so it is treated as a failure.
        if (ok != 1 || written != slice)
            fail("cipher update failed");
        in += slice;
        out += slice;
        size -= slice;
    }
}

} // namespace

SecretKey::~SecretKey()
{
    // A plain memset before the object dies could be removed by the optimiser; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

std::optional<SecretKey> SecretKey::fromBytes(QByteArrayView bytes)
{
    // Checked before the copy, which reads 32 bytes whatever the view holds.
    if (bytes.size() != kKeySize)
        return std::nullopt;
    SecretKey key;
    std::memcpy(key.m_bytes.data(), bytes.data(), size());
    return key;
}

QByteArray SecretKey::toByteArray() const
{
    return QByteArray(reinterpret_cast<const char *>(m_bytes.data()), kKeySize);
}

void fillRandom(unsigned char *out, std::size_t size)
{
    // RAND_bytes reports success only by 1, so anything else must stop the caller from using the
    // buffer. It takes its length as int, so the size must fit in one.
    if (RAND_bytes(out, int(size)) != 1)
        fail("random generator failed");
}

Nonce randomNonce()
{
    Nonce nonce;
    fillRandom(nonce.data(), nonce.size());
    return nonce;
}

SecretKey generatePrivateKey()
{
    SecretKey key;
    // Any 32 bytes will do as a private key, since X25519 fixes the few bits it needs when it uses
    // the key. RAND_priv_bytes draws from a generator kept apart from the one behind RAND_bytes.
    if (RAND_priv_bytes(key.data(), int(SecretKey::size())) != 1)
        fail("random generator failed");
    return key;
}

QByteArray x25519PublicKey(const SecretKey &privateKey)
{
    const PkeyPtr key = x25519PrivateKey(privateKey);
    QByteArray out(kKeySize, Qt::Uninitialized);
    // Goes in as the room available and comes back as the bytes written, hence the check after the
    // call.
    std::size_t length = std::size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(out.data()),
                                    &length) != 1
        || length != std::size_t(kKeySize))
        fail("public key computation failed");
    return out;
}

SecretKey x25519SharedSecret(const SecretKey &privateKey, QByteArrayView peerPublicKey)
{
    // Thrown directly, since no OpenSSL call has been made yet; the check also keeps the raw key
    // constructor from reading beyond the view.
    if (peerPublicKey.size() != kKeySize)
        throw CryptoError("peer public key must be 32 bytes, got "
                          + std::to_string(peerPublicKey.size()));
    const PkeyPtr own = x25519PrivateKey(privateKey);
    const PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey),
                                                   std::size_t(kKeySize)));
    if (!peer)
        fail("unusable peer public key");
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        fail("key agreement set-up failed");
    SecretKey secret;
    std::size_t length = SecretKey::size();
    // OpenSSL refuses an all-zero result, which a small-order peer key would produce.
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != SecretKey::size())
        fail("key agreement failed (invalid peer public key)");
    return secret;
}

void hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info,
                unsigned char *out, std::size_t length)
{
    const KdfCtxPtr ctx(EVP_KDF_CTX_new(hkdf()));
    if (!ctx)
        fail("out of memory");
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    // Room for the largest case: digest, key, salt, info and the end marker. Empty salt and info
    // are left out, and p then closes the list earlier. The entries only point at the caller's
    // bytes, which must stay valid until the derivation is done.
    OSSL_PARAM params[5];
    OSSL_PARAM *p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(ikm.data()),
                                             std::size_t(ikm.size()));
    if (!salt.isEmpty())
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                 const_cast<char *>(salt.data()),
                                                 std::size_t(salt.size()));
    if (!info.isEmpty())
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                 const_cast<char *>(info.data()),
                                                 std::size_t(info.size()));
    *p = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx.get(), out, length, params) != 1)
        fail("HKDF failed");
}

QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info,
                      std::size_t length)
{
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    hkdfSha256(ikm, salt, info, reinterpret_cast<unsigned char *>(out.data()), length);
    return out;
}

SecretKey deriveSessionKey(const SecretKey &privateKey, QByteArrayView peerPublicKey)
{
    // X25519 gives both sides the same secret from their own private key and the other's public
    // key, and the fixed info keeps the derived keys equal too. The raw secret is wiped when this
    // returns.
    const SecretKey shared = x25519SharedSecret(privateKey, peerPublicKey);
    SecretKey session;
    hkdfSha256(QByteArrayView(reinterpret_cast<const char *>(shared.data()), kKeySize), {},
               QByteArrayView(kSessionKeyInfo), session.data(), SecretKey::size());
    return session;
}

// The nonce must not repeat under one key, or GCM loses both secrecy and authenticity. The
// plaintext must not overlap out, as the nonce is written there before the plaintext is read.
void sealInto(const SecretKey &key, const Nonce &nonce, QByteArrayView plaintext, char *out)
{
    auto *dst = reinterpret_cast<unsigned char *>(out);
    const CipherCtxPtr ctx = newCipherContext(key, nonce.data(), true);
    std::memcpy(dst, nonce.data(), nonce.size());
    dst += kNonceSize;
    cipherUpdate(ctx.get(), bytes(plaintext), plaintext.size(), dst, true);
    dst += plaintext.size();
    int tail = 0;
    // The tag exists only after the final call, which adds no bytes of its own in GCM. At this
    // point dst stands just behind the ciphertext, where the tag belongs.
    if (EVP_EncryptFinal_ex(ctx.get(), dst, &tail) != 1 || tail != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, int(kTagSize), dst) != 1)
        fail("cipher finish failed");
}

QByteArray seal(const SecretKey &key, const Nonce &nonce, QByteArrayView plaintext)
{
    QByteArray out(plaintext.size() + kSealOverhead, Qt::Uninitialized);
    sealInto(key, nonce, plaintext, out.data());
    return out;
}

namespace {
void checkSealedSize(QByteArrayView sealed)
{
    if (sealed.size() < kSealOverhead)
        throw CryptoError("ciphertext shorter than " + std::to_string(kSealOverhead) + " bytes");
}

// Decrypts and verifies nonce|ciphertext|tag into out with ctx, whose key and nonce are set.
void openWith(EVP_CIPHER_CTX *ctx, QByteArrayView sealed, char *out)
{
    // Relies on the size check the callers make first; a shorter input would give a negative
    // length. For 33 sealed bytes it is 33 - 28 = 5, with the ciphertext at offset 12 and the tag
    // at 17.
    const qsizetype length = sealed.size() - kSealOverhead;
    const unsigned char *nonce = bytes(sealed);
    // Copied because the control call below takes a non-const pointer, while the sealed bytes are
    // read-only.
    std::array<unsigned char, kTagSize> tag;
    std::memcpy(tag.data(), nonce + kNonceSize + length, tag.size());

    auto *dst = reinterpret_cast<unsigned char *>(out);
    cipherUpdate(ctx, nonce + kNonceSize, length, dst, false);
    int tail = 0;
    // The plaintext is already in out by now, but only the final call compares the tag, so nothing
    // in out may be used before it succeeds.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx, dst + length, &tail) != 1) {
        // Nothing unauthenticated may survive.
        OPENSSL_cleanse(out, std::size_t(length));
        fail("authentication failed (wrong key or altered data)");
    }
}
} // namespace

void openInto(const SecretKey &key, QByteArrayView sealed, char *out)
{
    // Must come before the context is made, which reads the first 12 bytes as the nonce.
    checkSealedSize(sealed);
    const CipherCtxPtr ctx = newCipherContext(key, bytes(sealed), false);
    openWith(ctx.get(), sealed, out);
}

void GcmOpener::Free::operator()(evp_cipher_ctx_st *ctx) const
{
    EVP_CIPHER_CTX_free(ctx); // wipes the key schedule
}

GcmOpener::GcmOpener(const SecretKey &key)
{
    // Only a placeholder to complete the set-up: open() puts in the message's own nonce before any
    // data passes through the context.
    const std::array<unsigned char, kNonceSize> noNonceYet{};
    // Ownership moves from the local pointer type to the member's, whose deleter is declared in
    // the header without OpenSSL's headers.
    m_ctx.reset(newCipherContext(key, noNonceYet.data(), false).release());
}

QByteArray GcmOpener::open(QByteArrayView sealed)
{
    // Checked before the nonce is read and before the output size is computed from the length.
    checkSealedSize(sealed);
    // Without a cipher or key, the context keeps both and takes the new nonce.
    if (EVP_DecryptInit_ex2(m_ctx.get(), nullptr, nullptr, bytes(sealed), nullptr) != 1)
        fail("cipher set-up failed");
    QByteArray out(sealed.size() - kSealOverhead, Qt::Uninitialized);
    openWith(m_ctx.get(), sealed, out.data());
    return out;
}

QByteArray open(const SecretKey &key, QByteArrayView sealed)
{
    // A too short input would give a negative size here, so it is held at 0 and openInto then
    // throws.
    QByteArray out(std::max<qsizetype>(sealed.size() - kSealOverhead, 0), Qt::Uninitialized);
    openInto(key, sealed, out.data());
    return out;
}

void sealInPlace(const SecretKey &key, const Nonce &nonce, QByteArray &buffer)
{
    // Taken before the resize, as the plaintext length is needed for every offset below. With 5
    // bytes the buffer grows to 33: nonce at 0, text at 12, tag at 17.
    const qsizetype length = buffer.size();
    buffer.resize(length + kSealOverhead); // grows at the end: the allocator moves pages, not bytes
    auto *data = reinterpret_cast<unsigned char *>(buffer.data());
    // Source and destination overlap once the text is longer than 12 bytes, so memmove is needed.
    // It must also come before the nonce is written, which would overwrite the start of the text.
    std::memmove(data + kNonceSize, data, std::size_t(length));
    std::memcpy(data, nonce.data(), nonce.size());
    const CipherCtxPtr ctx = newCipherContext(key, nonce.data(), true);
    unsigned char *text = data + kNonceSize;
    cipherUpdate(ctx.get(), text, length, text, true); // exactly overlapping: allowed
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), text + length, &tail) != 1 || tail != 0
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, int(kTagSize), text + length) != 1) {
        // At this point the buffer may hold a mix of nonce and processed text; it is wiped and
        // emptied so that no half-finished message goes on.
        OPENSSL_cleanse(buffer.data(), std::size_t(buffer.size()));
        buffer.clear();
        fail("cipher finish failed");
    }
}

void openInPlace(const SecretKey &key, QByteArray &buffer)
{
    checkSealedSize(buffer);
    const qsizetype length = buffer.size() - kSealOverhead;
    // Non-const data() detaches a shared QByteArray, so decrypting in place does not alter other
    // copies of it.
    auto *data = reinterpret_cast<unsigned char *>(buffer.data());
    std::array<unsigned char, kTagSize> tag;
    std::memcpy(tag.data(), data + kNonceSize + length, tag.size());
    const CipherCtxPtr ctx = newCipherContext(key, data, false);
    unsigned char *text = data + kNonceSize;
    cipherUpdate(ctx.get(), text, length, text, false);
    int tail = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, int(kTagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), text + length, &tail) != 1) {
        // The decrypted text is already in the buffer when the tag check fails, so it is wiped
        // before the length is dropped.
        OPENSSL_cleanse(buffer.data(), std::size_t(buffer.size()));
        buffer.clear();
        fail("authentication failed (wrong key or altered data)");
    }
    // Dropping the front only moves the start of the array; the tail is cut off.
    buffer.truncate(kNonceSize + length);
    // Done after the truncation, so only the text is left behind the nonce. With 33 bytes,
    // truncating to 17 removes the tag and this leaves 5.
    buffer.remove(0, kNonceSize);
}

namespace {

// The value of each Base64 character; -1 for anything else, '=' included.
constexpr std::array<qint8, 128> base64Values()
{
    std::array<qint8, 128> values{};
    values.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[std::size_t(alphabet[i])] = qint8(i);
    return values;
}
constexpr std::array<qint8, 128> kBase64Values = base64Values();

template<typename Unit>
int base64Value(Unit unit)
{
    // Made unsigned first: a char above 127 may be negative and would pass the comparison as a bad
    // index.
    const auto code = static_cast<std::make_unsigned_t<Unit>>(unit);
    return code < 128 ? kBase64Values[code] : -1;
}

// Decodes the common form at full speed: whole groups of the alphabet, the last one perhaps
// "xx==" or "xxx=" with its unused bits zero. Absent for anything else, which the caller hands
// to the general decoder to judge, so the result is always the general decoder's.
template<typename Unit>
std::optional<QByteArray> decodeCanonicalBase64(const Unit *text, qsizetype size)
{
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    // The size is at least 4 here, so both reads are inside the text. More than two "=" still
    // counts as 2; the extra one is then refused as a character without a value.
    const int pads = text[size - 1] != Unit('=') ? 0 : text[size - 2] != Unit('=') ? 1 : 2;
    // Three bytes for every four characters, less one per pad: "TQ==" gives 4 / 4 * 3 - 2 = 1.
    QByteArray out(size / 4 * 3 - pads, Qt::Uninitialized);
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    // A padded last group is left out of the main loop and handled after it.
    const qsizetype whole = size - (pads ? 4 : 0);
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = base64Value(text[i]), b = base64Value(text[i + 1]), c = base64Value(text[i + 2]),
                  d = base64Value(text[i + 3]);
        // One -1 among the values makes the combined result negative, so a single test covers all
        // four.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        // Joins four 6-bit values into 24 bits: "TWFu" has 19, 22, 5 and 46, which give 0x4D616E,
        // the bytes of "Man".
        const auto group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        *to++ = static_cast<unsigned char>(group >> 16);
        *to++ = static_cast<unsigned char>(group >> 8);
        *to++ = static_cast<unsigned char>(group);
    }
    if (pads) {
        const Unit *last = text + whole;
        const int a = base64Value(last[0]), b = base64Value(last[1]);
        const int c = pads == 1 ? base64Value(last[2]) : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        const auto group = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6;
        // One pad leaves the low 8 bits of the group unused, two leave 16. "TQ==" gives 0x4D0000
        // and passes; "TR==" gives 0x4D1000 and is handed back to the caller.
        if ((group & (pads == 1 ? 0xFFu : 0xFFFFu)) != 0)
            return std::nullopt; // unused bits set: not the canonical form
        *to++ = static_cast<unsigned char>(group >> 16);
        if (pads == 1)
            *to++ = static_cast<unsigned char>(group >> 8);
    }
    return out;
}

} // namespace

std::optional<QByteArray> fromBase64Strict(QStringView text)
{
    if (auto decoded = decodeCanonicalBase64(text.utf16(), text.size()))
        return decoded;
    // A character outside ASCII becomes several bytes above 127 in UTF-8, none of them in the
    // alphabet, so the conversion cannot turn it into a valid one.
    return fromBase64Strict(text.toUtf8());
}

std::optional<QByteArray> fromBase64Strict(QByteArrayView text)
{
    if (auto decoded = decodeCanonicalBase64(text.data(), text.size()))
        return decoded;
    // Qt's decoder in abort mode rejects foreign characters and misplaced padding but accepts
    // missing padding, so the length is checked here.
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // Moved out of the result, so the decoded bytes are not copied.
    return std::move(result.decoded);
}

} // namespace oskel::crypto
