/*
 * Draws random values from OpenSSL through bytes(), which hex() and uuid() only format, while
 * sha256Hex() is a plain digest that uses no randomness.
 */
#include "secure_random.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

#include <cstdlib>

namespace SecureRandom {

QByteArray bytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        std::abort(); // no safe way to go on without randomness
    return out;
}

QString hex(int byteCount)
{
    return QString::fromLatin1(bytes(byteCount).toHex());
}

QString uuid()
{
    QByteArray b = bytes(16);
    // The version and variant marks replace six of the 128 random bits: a random 0xff becomes 0x4f
    // here and 0xbf in byte 8.
    b[6] = char((b[6] & 0x0f) | 0x40);
    b[8] = char((b[8] & 0x3f) | 0x80);
    const QString h = QString::fromLatin1(b.toHex());
    return h.mid(0, 8) + u'-' + h.mid(8, 4) + u'-' + h.mid(12, 4) + u'-' + h.mid(16, 4) + u'-'
        + h.mid(20);
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace SecureRandom
