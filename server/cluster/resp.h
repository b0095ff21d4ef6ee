#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// One RESP2 reply. Failed is no reply at all: the command was never sent (no connection) or its
// connection was lost before the reply came; text then says why.
struct RedisReply
{
    enum class Type { Nil, Status, Error, Integer, Bulk, Array, Failed };

    Type type = Type::Nil;
    QByteArray text;          // Status, Error, Bulk, Failed
    qint64 integer = 0;       // Integer
    QList<RedisReply> elements; // Array

    bool isError() const { return type == Type::Error || type == Type::Failed; }
    static RedisReply failed(const QByteArray &why) { return {Type::Failed, why, 0, {}}; }
};

namespace Resp {

// A command as RESP2 sends it: an array of bulk strings (binary safe).
QByteArray encode(const QList<QByteArray> &args);

// Incremental reader: feed bytes as they arrive, take complete replies in order.
class Reader
{
public:
    void feed(const QByteArray &bytes);
    // The next complete reply, or nullopt while it is incomplete. After a protocol error
    // (bad() is true) it returns nothing more.
    std::optional<RedisReply> next();
    bool bad() const { return m_bad; }
    qsizetype buffered() const { return m_buffer.size() - m_pos; }

private:
    enum class Parse { Done, Incomplete, Bad };
    Parse parse(qsizetype *pos, RedisReply *out, int depth) const;
    Parse line(qsizetype *pos, QByteArray *out) const;

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_bad = false;
};

} // namespace Resp
