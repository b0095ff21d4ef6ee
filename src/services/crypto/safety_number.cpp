/*
 * Computes the digits two users compare, from their ids and public keys alone and without stored
 * state. safetyNumber gets one half per user from safetyNumberHalf, a repeated SHA-512, and joins
 * them in text order; safetyNumberGroups cuts the result up for display. A failing digest call
 * throws CryptoError, so no partial number is returned.
 */
#include "services/crypto/safety_number.h"

#include "services/crypto/crypto_primitives.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace oskel::crypto {

namespace {

constexpr int kHalfBytes = 30;
// Serves both as the bytes read per chunk and as the digits written for it: 30 bytes make 6 chunks
// and so 30 digits.
constexpr int kChunkBytes = 5;
constexpr quint64 kChunkModulus = 100000;

struct FreeDigest
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

QString safetyNumberHalf(const SafetyIdentity &user)
{
    const std::unique_ptr<EVP_MD_CTX, FreeDigest> ctx(EVP_MD_CTX_new());
    if (!ctx)
        throw CryptoError("safety number: no digest context");
    const QByteArray id = user.userId.toUtf8();
    const QByteArray &key = user.publicKey;
    const std::array<unsigned char, 2> version{static_cast<unsigned char>(kSafetyNumberVersion >> 8),
                                               static_cast<unsigned char>(kSafetyNumberVersion & 0xff)};

    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned int hashSize = 0;
    // hash = SHA-512(data || key)
    const auto round = [&](const void *data, std::size_t size) {
        // Init resets the shared context for every round. The data may be the hash buffer itself,
        // because it is read completely before Final overwrites it.
        if (EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data, size) != 1
            || EVP_DigestUpdate(ctx.get(), key.constData(), std::size_t(key.size())) != 1
            || EVP_DigestFinal_ex(ctx.get(), hash.data(), &hashSize) != 1)
            throw CryptoError("safety number: SHA-512 failed");
    };
    // The key is already part of the input and round() appends it once more, so the first round
    // hashes version, key, id, key.
    const QByteArray input = QByteArray(reinterpret_cast<const char *>(version.data()), int(version.size())) + key + id;
    round(input.constData(), std::size_t(input.size()));
    // Starts at 1 because the call above was the first round, which makes kSafetyNumberIterations
    // rounds in total.
    for (int i = 1; i < kSafetyNumberIterations; ++i)
        round(hash.data(), hashSize);

    QString digits;
    digits.reserve(kHalfBytes);
    for (int chunk = 0; chunk < kHalfBytes; chunk += kChunkBytes) {
        quint64 value = 0;
        for (int i = 0; i < kChunkBytes; ++i)
            value = (value << 8) | hash[std::size_t(chunk + i)];
        // The padding keeps each chunk at five digits: bytes 00 00 01 86 A1 are 100001, which
        // leaves 1 and is written 00001.
        digits += QStringLiteral("%1").arg(value % kChunkModulus, kChunkBytes, 10, QLatin1Char('0'));
    }
    return digits;
}

QString safetyNumber(const SafetyIdentity &a, const SafetyIdentity &b)
{
    const QString first = safetyNumberHalf(a);
    const QString second = safetyNumberHalf(b);
    return first < second ? first + second : second + first;
}

QStringList safetyNumberGroups(const QString &number)
{
    QStringList groups;
    // mid() stops at the end of the text, so 12 digits give groups of 5, 5 and 2, and an empty
    // number gives no groups.
    for (qsizetype at = 0; at < number.size(); at += kSafetyNumberGroupSize)
        groups.append(number.mid(at, kSafetyNumberGroupSize));
    return groups;
}

} // namespace oskel::crypto
