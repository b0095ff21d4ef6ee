/*
 * Packs and unpacks bus messages. A sender calls begin() once and then append() for each record;
 * decode() walks the same layout from front to back and gives up at the first field that does not
 * fit. No record count is stored, so the end of the bytes ends the list.
 */
#include "cluster_wire.h"

#include <QtEndian>

namespace ClusterWire {

namespace {

template <typename T>
void put(QByteArray *out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out->append(bytes, sizeof(T));
}

template <typename T>
bool take(const QByteArray &in, qsizetype *pos, T *value)
{
    // Compares with what remains instead of adding to pos, so a huge length cannot overflow.
    if (in.size() - *pos < qsizetype(sizeof(T)))
        return false;
    *value = qFromBigEndian<T>(in.constData() + *pos);
    *pos += sizeof(T);
    return true;
}

bool takeBytes(const QByteArray &in, qsizetype *pos, qsizetype length, QByteArray *out)
{
    if (in.size() - *pos < length)
        return false;
    *out = in.mid(*pos, length);
    *pos += length;
    return true;
}

} // namespace

QByteArray begin(const QByteArray &origin)
{
    QByteArray out;
    // Length and bytes are cut at the same 255, so they agree for a longer id.
    put<quint8>(&out, quint8(qMin<qsizetype>(origin.size(), 255)));
    out += origin.left(255);
    return out;
}

void append(QByteArray *message, const Record &record)
{
    put<quint8>(message, record.kind);
    // Cut to what the u16 length can hold: a key of 70000 bytes travels as its first 65535.
    const QByteArray key = record.key.left(65535);
    put<quint16>(message, quint16(key.size()));
    *message += key;
    put<quint32>(message, quint32(record.body.size()));
    *message += record.body;
}

std::optional<Message> decode(const QByteArray &bytes)
{
    Message message;
    qsizetype pos = 0;
    quint8 originLength = 0;
    if (!take(bytes, &pos, &originLength) || !takeBytes(bytes, &pos, originLength, &message.origin))
        return std::nullopt;
    // A message with an origin and no records is valid.
    while (pos < bytes.size()) {
        Record record;
        quint16 keyLength = 0;
        quint32 bodyLength = 0;
        if (!take(bytes, &pos, &record.kind) || !take(bytes, &pos, &keyLength)
            || !takeBytes(bytes, &pos, keyLength, &record.key) || !take(bytes, &pos, &bodyLength)
            || !takeBytes(bytes, &pos, qsizetype(bodyLength), &record.body))
            return std::nullopt;
        message.records.append(std::move(record));
    }
    return message;
}

} // namespace ClusterWire
