/*
 * Writes commands and reads replies in the Redis wire format. Received bytes collect in one
 * buffer, and next() parses from m_pos, which moves only past a complete reply. A reply cut short
 * is therefore parsed again from its first byte once more has arrived, while malformed input stops
 * the reader for good.
 */
#include "resp.h"

namespace Resp {

namespace {
constexpr qint64 kMaxBulkBytes = 512LL * 1024 * 1024; // Redis's own proto-max-bulk-len
constexpr int kMaxDepth = 16;
} // namespace

QByteArray encode(const QList<QByteArray> &args)
{
    // An estimate that saves reallocations: 16 bytes cover the "$", the length digits and two line
    // ends around each argument. GET with key k becomes "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n".
    qsizetype size = 16;
    for (const QByteArray &a : args)
        size += a.size() + 16;
    QByteArray out;
    out.reserve(size);
    out += '*';
    out += QByteArray::number(args.size());
    out += "\r\n";
    for (const QByteArray &a : args) {
        out += '$';
        out += QByteArray::number(a.size());
        out += "\r\n";
        out += a;
        out += "\r\n";
    }
    return out;
}

void Reader::feed(const QByteArray &bytes)
{
    // Parsed bytes are dropped lazily. With 120,000 of 200,000 bytes consumed, both conditions of
    // the second branch hold and only the remaining 80,000 are moved; removing after every small
    // reply would move the rest each time.
    if (m_pos > 0 && m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    } else if (m_pos > 64 * 1024 && m_pos > m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer += bytes;
}

std::optional<RedisReply> Reader::next()
{
    if (m_bad || m_pos >= m_buffer.size())
        return std::nullopt;
    // parse() works on a copy of the position, so Incomplete leaves m_pos at the start of the
    // reply.
    qsizetype pos = m_pos;
    RedisReply reply;
    switch (parse(&pos, &reply, 0)) {
    case Parse::Done:
        m_pos = pos;
        return reply;
    case Parse::Incomplete:
        return std::nullopt;
    case Parse::Bad:
        m_bad = true;
        return std::nullopt;
    }
    return std::nullopt;
}

Reader::Parse Reader::line(qsizetype *pos, QByteArray *out) const
{
    const qsizetype end = m_buffer.indexOf("\r\n", *pos);
    // A header line without its end may still be arriving, but beyond 64 KiB it counts as a
    // protocol error instead of being buffered further.
    if (end < 0)
        return m_buffer.size() - *pos > 64 * 1024 ? Parse::Bad : Parse::Incomplete;
    *out = m_buffer.mid(*pos, end - *pos);
    *pos = end + 2;
    return Parse::Done;
}

Reader::Parse Reader::parse(qsizetype *pos, RedisReply *out, int depth) const
{
    if (*pos >= m_buffer.size())
        return Parse::Incomplete;
    // Nested arrays recurse; the limit bounds the stack that input can use.
    if (depth > kMaxDepth)
        return Parse::Bad;
    const char kind = m_buffer.at(*pos);
    qsizetype p = *pos + 1;
    QByteArray head;
    if (const Parse r = line(&p, &head); r != Parse::Done)
        return r;
    bool ok = true;
    switch (kind) {
    case '+':
        *out = {RedisReply::Type::Status, head, 0, {}};
        break;
    case '-':
        *out = {RedisReply::Type::Error, head, 0, {}};
        break;
    case ':':
        *out = {RedisReply::Type::Integer, {}, head.toLongLong(&ok), {}};
        break;
    case '$': {
        const qint64 length = head.toLongLong(&ok);
        if (!ok || length < -1 || length > kMaxBulkBytes)
            return Parse::Bad;
        // Length -1 is RESP2's null, returned as Nil; length 0 is an empty Bulk.
        if (length == -1) {
            *out = {};
            break;
        }
        // The payload is taken by length, not by searching for a line end, so it may itself
        // contain "\r\n". The 2 is its terminator.
        if (m_buffer.size() - p < length + 2)
            return Parse::Incomplete;
        if (m_buffer.at(p + length) != '\r' || m_buffer.at(p + length + 1) != '\n')
            return Parse::Bad;
        *out = {RedisReply::Type::Bulk, m_buffer.mid(p, length), 0, {}};
        p += length + 2;
        break;
    }
    case '*': {
        const qint64 count = head.toLongLong(&ok);
        if (!ok || count < -1 || count > 1024 * 1024 * 1024)
            return Parse::Bad;
        if (count == -1) {
            *out = {};
            break;
        }
        RedisReply array{RedisReply::Type::Array, {}, 0, {}};
        // Each element takes at least 3 bytes: no reservation beyond what has arrived.
        array.elements.reserve(qMin<qint64>(count, (m_buffer.size() - p) / 3 + 1));
        for (qint64 i = 0; i < count; ++i) {
            RedisReply element;
            // One incomplete element makes the whole array incomplete; the elements read so far
            // are discarded.
            if (const Parse r = parse(&p, &element, depth + 1); r != Parse::Done)
                return r;
            array.elements.append(std::move(element));
        }
        *out = std::move(array);
        break;
    }
    default:
        return Parse::Bad;
    }
    // Reached with ok false when an integer reply is not a number.
    if (!ok)
        return Parse::Bad;
    *pos = p;
    return Parse::Done;
}

} // namespace Resp
