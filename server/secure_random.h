#pragma once

#include <QByteArray>
#include <QString>

// Randomness and digests from OpenSSL for ids, tokens and stored names.
namespace SecureRandom {
QByteArray bytes(int count);             // aborts the process if the CSPRNG fails
QString hex(int byteCount);              // lower-case, 2 * byteCount characters
QString uuid();                          // random UUID version 4, 36 characters
QString sha256Hex(const QByteArray &data);
} // namespace SecureRandom
