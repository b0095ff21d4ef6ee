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
enum class End {
    KeepAlive,
    Close,        // "Connection: close", closed once written
    DrainAndClose // the same, but what the client still sends is read and dropped first, so that
                  // a client busy writing its body gets the answer rather than a reset
};
QByteArray head(int status, const HttpHeaders &headers, qint64 contentLength, bool close);
void send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
          End end = End::KeepAlive, const HttpHeaders &extra = {});
void json(QTcpSocket *socket, int status, const nlohmann::ordered_json &body,
          End end = End::KeepAlive);
void error(QTcpSocket *socket, int status, const QString &message, End end = End::KeepAlive);
// "Bearer <token>" from an Authorization value; empty when absent or another scheme.
QByteArray bearerToken(const QByteArray &authorization);
} // namespace HttpReply
