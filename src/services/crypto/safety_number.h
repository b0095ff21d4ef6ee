#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Safety numbers: 60 digits that two users compare (read aloud or as a QR code) to learn that
// each holds the other's real public key, and not one a server put in between.
//
// Byte layout, per user (the "half" of that user):
//   input  = version (2 bytes, big-endian, kSafetyNumberVersion) || public key (the 32 raw
//            X25519 bytes) || user id (its UTF-8 bytes)
//   hash   = input, then kSafetyNumberIterations times: hash = SHA-512(hash || public key)
//   digits = the first 30 bytes of hash in six 5-byte chunks; each chunk read as a big-endian
//            40-bit integer, taken mod 100000 and written as 5 digits with leading zeros
//            (30 digits in all)
// The number is the two users' halves, the smaller text first, so that both sides compute the
// same 60 digits whichever of them is "own". tests/fixtures/safety_numbers.py computes the same
// independently.
namespace oskel::crypto {

inline constexpr quint16 kSafetyNumberVersion = 0;
inline constexpr int kSafetyNumberIterations = 5200;
inline constexpr int kSafetyNumberDigits = 60;
inline constexpr int kSafetyNumberGroupSize = 5;

struct SafetyIdentity
{
    QString userId;
    QByteArray publicKey; // raw bytes
};

// The 30 digits of one user.
QString safetyNumberHalf(const SafetyIdentity &user);
// The 60 digits of a pair; the same for (a, b) and (b, a).
QString safetyNumber(const SafetyIdentity &a, const SafetyIdentity &b);
// The number in groups of five digits (12 for a whole number).
QStringList safetyNumberGroups(const QString &number);

} // namespace oskel::crypto
