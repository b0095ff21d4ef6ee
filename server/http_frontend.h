#pragma once

#include "http_message.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QPointer>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QTcpSocket;

// One request as a handler sees it. It may be copied into a callback and answered later;
// answering after the client went away does nothing.
struct ApiRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QByteArray body;
    QByteArray authorization; // the raw header value
    QString userId;           // set for authorised routes
    QPointer<QTcpSocket> socket;
    bool closeAfter = false;

    // The body as a JSON object; nothing for anything else (malformed text, an array...).
    std::optional<nlohmann::ordered_json> jsonObject() const;
    void reply(int status, const nlohmann::ordered_json &body, const HttpHeaders &extra = {}) const;
    void fail(int status, const QString &message, const HttpHeaders &extra = {}) const;
};

using ApiHandler = std::function<void(const ApiRequest &)>;
using TokenCheck = std::function<std::optional<QString>(const QByteArray &token)>;

// The HTTP side of the server on top of QAbstractHttpServer: a small route table, bearer
// authorisation, JSON refusals, and the path that is upgraded to the relay WebSocket.
class HttpFrontend : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit HttpFrontend(TokenCheck tokenCheck, QObject *parent = nullptr);

    enum class Access { Public, Authorised, OptionalToken };
    void route(const QByteArray &method, const QString &path, Access access, ApiHandler handler);
    // Every path under prefix (for example "/files/").
    void routePrefix(const QByteArray &method, const QString &prefix, Access access,
                     ApiHandler handler);
    // Upgrade requests to this path carrying a valid ?token= go to the WebSocket server.
    void setWebSocketPath(const QString &path) { m_webSocketPath = path; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route
    {
        Access access;
        ApiHandler handler;
    };
    bool handleUpgrade(const QHttpServerRequest &request, QTcpSocket *socket);
    const Route *find(const QByteArray &method, const QString &path, bool *pathKnown) const;

    TokenCheck m_tokenCheck;
    QHash<QString, QHash<QByteArray, Route>> m_routes;
    QList<std::tuple<QString, QByteArray, Route>> m_prefixRoutes;
    QString m_webSocketPath;
};
