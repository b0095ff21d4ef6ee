#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class QTcpSocket;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The head of one HTTP/1.x request as it arrived on a socket.
struct RequestHead
{
    enum class Parse { Incomplete, Complete, Malformed, TooLarge };

    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // after '?', still percent-encoded
    QByteArray version;
    HttpHeaders headers; // names in lower case
    qsizetype length = 0; // bytes up to and including the blank line

    // Parses the start of data; maxBytes bounds the head.
    static Parse parse(const QByteArray &data, qsizetype maxBytes, RequestHead *out);

    QByteArray header(const QByteArray &lowerName) const;
    bool hasHeader(const QByteArray &lowerName) const;
    // Absent: nullopt. Present but not a plain non-negative number: -1.
    std::optional<qint64> contentLength() const;
    bool chunked() const;
    bool expectsContinue() const;
    bool wantsClose() const;
};

// Writes complete responses straight to a socket.
namespace HttpReply {
// How the connection goes on after a response. Closing sends "Connection: close"; when the
// client is still due to send unreadBody bytes of its request, those are read and dropped
// first (up to a limit), so that a client busy writing its body gets the answer, not a reset.
struct End
{
    bool close = false;
    qint64 unreadBody = 0;
    static End keepAlive() { return {}; }
    static End closing(qint64 unreadBody = 0) { return {true, unreadBody}; }
};
QByteArray head(int status, const HttpHeaders &headers, qint64 contentLength, bool close);
void send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
          End end = End::keepAlive(), const HttpHeaders &extra = {});
void json(QTcpSocket *socket, int status, const nlohmann::ordered_json &body,
          End end = End::keepAlive());
void error(QTcpSocket *socket, int status, const QString &message, End end = End::keepAlive());
// "Bearer <token>" from an Authorization value; empty when absent or another scheme.
QByteArray bearerToken(const QByteArray &authorization);
} // namespace HttpReply
