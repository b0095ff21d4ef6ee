#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// The bytes of one bus message: the sending instance's id, then records (kind, key, body), so
// that the frames one turn of the event loop sends to an instance travel in one PUBLISH.
//   message = u8 origin length, origin, records...
//   record  = u8 kind, u16 key length, key, u32 body length, body   (big-endian lengths)
namespace ClusterWire {

struct Record
{
    quint8 kind = 0;
    QByteArray key;  // the user the record is for or about (UTF-8)
    QByteArray body; // a frame, a message id... passed on untouched
};

struct Message
{
    QByteArray origin;
    QList<Record> records;
};

QByteArray begin(const QByteArray &origin);
void append(QByteArray *message, const Record &record);
// nullopt for bytes that are not a whole message (truncated, lengths past the end).
std::optional<Message> decode(const QByteArray &bytes);

} // namespace ClusterWire
