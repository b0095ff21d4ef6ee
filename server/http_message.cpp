/*
 * Parses HTTP/1.x request heads from buffered bytes and writes responses to a socket.
 * RequestHead::parse() reports whether the head is complete; its other methods then read the body
 * length, transfer coding and connection wishes from the stored headers. In HttpReply, error()
 * builds on json() and json() on send(), which writes the head and body and then keeps the
 * connection open, closes it, or first reads off the rest of an unread request body.
 */
#include "http_message.h"

#include <QTcpSocket>

#include <cctype>

namespace {

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool parseRequestLine(const QByteArray &line, RequestHead *out)
{
    // Splitting on single spaces makes a doubled space yield a fourth part, so such a line is
    // refused.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/')
        || !parts[2].startsWith("HTTP/1."))
        return false;
    for (char c : parts[0]) {
        if (!isTokenChar(c))
            return false;
    }
    for (char c : parts[1]) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
            return false;
    }
    out->method = parts[0];
    const qsizetype q = parts[1].indexOf('?');
    out->path = q < 0 ? parts[1] : parts[1].left(q);
    out->query = q < 0 ? QByteArray() : parts[1].mid(q + 1);
    out->version = parts[2];
    return true;
}

const char *reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

} // namespace

// Incomplete asks for more data and TooLarge refuses the head; both leave *out untouched. After
// Malformed it may be partly filled.
RequestHead::Parse RequestHead::parse(const QByteArray &data, qsizetype maxBytes, RequestHead *out)
{
    qsizetype start = 0;
    while (start < data.size() && (data[start] == '\r' || data[start] == '\n'))
        ++start; // blank lines between requests are allowed
    qsizetype end = data.indexOf("\r\n\r\n", start);
    qsizetype endLength = 4;
    // Lines may end in a bare LF, so whichever blank line comes first ends the head. GET /
    // HTTP/1.1 followed by two LFs has end 14 and endLength 2, thus length 16.
    const qsizetype bare = data.indexOf("\n\n", start);
    if (bare >= 0 && (end < 0 || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end < 0)
        return data.size() > maxBytes ? Parse::TooLarge : Parse::Incomplete;
    if (end + endLength > maxBytes)
        return Parse::TooLarge;

    *out = RequestHead();
    const QList<QByteArray> lines = data.mid(start, end - start).split('\n');
    if (!parseRequestLine(lines.first().trimmed(), out))
        return Parse::Malformed;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon or with an empty name. The token check below also refuses
        // a space before the colon and folded continuation lines.
        if (colon <= 0)
            return Parse::Malformed;
        const QByteArray name = line.left(colon).toLower();
        for (char c : name) {
            if (!isTokenChar(c))
                return Parse::Malformed;
        }
        out->headers.append({name, line.mid(colon + 1).trimmed()});
    }
    // Counts the skipped blank lines too, so the body starts at this offset in data.
    out->length = end + endLength;
    return Parse::Complete;
}

QByteArray RequestHead::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers) {
        if (h.first == lowerName)
            return h.second;
    }
    return {};
}

bool RequestHead::hasHeader(const QByteArray &lowerName) const
{
    for (const auto &h : headers) {
        if (h.first == lowerName)
            return true;
    }
    return false;
}

std::optional<qint64> RequestHead::contentLength() const
{
    if (!hasHeader("content-length"))
        return std::nullopt;
    const QByteArray v = header("content-length");
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // toLongLong() accepts a sign, so the first character must be a digit: +5 gives -1, the mark
    // for an unusable length, while an absent header gives nothing.
    if (!ok || n < 0 || v.isEmpty() || !std::isdigit(uchar(v[0])))
        return -1;
    return n;
}

bool RequestHead::chunked() const
{
    return hasHeader("transfer-encoding") && header("transfer-encoding").toLower() != "identity";
}

bool RequestHead::expectsContinue() const
{
    return header("expect").toLower() == "100-continue";
}

bool RequestHead::wantsClose() const
{
    const QByteArray connection = header("connection").toLower();
    // HTTP/1.0 closes unless keep-alive is asked for; other versions stay open unless close is
    // asked for.
    if (version == "HTTP/1.0")
        return !connection.contains("keep-alive");
    return connection.contains("close");
}

namespace HttpReply {

QByteArray head(int status, const HttpHeaders &headers, qint64 contentLength, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto &h : headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

namespace {
constexpr qint64 drainLimit = 128LL << 20;

// Closing a TCP socket with unread input can reset the connection and lose the response on its
// way, so the rest of the body is read and dropped first.
void drainThenClose(QTcpSocket *socket, qint64 bytes)
{
    socket->setReadBufferSize(64 * 1024);
    // Shared because the lambda is copied into the connection: the direct call and the later
    // signals must count down the same number.
    auto remaining = std::make_shared<qint64>(bytes);
    auto drain = [socket, remaining] {
        while (socket->bytesAvailable() > 0 && *remaining > 0)
            *remaining -= socket->read(qMin<qint64>(socket->bytesAvailable(), 64 * 1024)).size();
        if (*remaining <= 0)
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QIODevice::readyRead, socket, drain);
    drain(); // a client that stops early is ended by the idle timeout
}
} // namespace

void send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
          End end, const HttpHeaders &extra)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    HttpHeaders headers = extra;
    headers.prepend({"Content-Type", contentType});
    socket->write(head(status, headers, body.size(), end.close));
    socket->write(body);
    if (!end.close)
        return;
    // The limit is 128 MiB (134217728 bytes); a larger unread body is not waited for.
    if (end.unreadBody > 0 && end.unreadBody <= drainLimit)
        drainThenClose(socket, end.unreadBody);
    else
        socket->disconnectFromHost(); // after the pending bytes are written
}

void json(QTcpSocket *socket, int status, const nlohmann::ordered_json &body, End end)
{
    send(socket, status, "application/json", QByteArray::fromStdString(body.dump()), end);
}

void error(QTcpSocket *socket, int status, const QString &message, End end)
{
    json(socket, status, nlohmann::ordered_json{{"error", message.toStdString()}}, end);
}

QByteArray bearerToken(const QByteArray &authorization)
{
    const QByteArray v = authorization.trimmed();
    // The scheme matches in any case, and the 7 characters include its space. A bare Bearer is
    // trimmed to 6 and gives an empty token.
    if (v.size() < 7 || v.left(7).toLower() != "bearer ")
        return {};
    return v.mid(7).trimmed();
}

} // namespace HttpReply
