/*
 * Routes HTTP requests to handlers and writes their JSON answers. handleRequest() takes the
 * WebSocket path aside first, then finds a route, fills an ApiRequest, checks the bearer token as
 * the route's access demands and calls the handler. Routes are looked up by exact path first and
 * by prefix second. An answer given through ApiRequest or answer() also tells ConnectionGate that
 * the response is done, and a handler may give it after handleRequest() has returned.
 */
#include "http_frontend.h"

#include "api_text.h"
#include "connection_gate.h"

#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QTcpSocket>

using nlohmann::ordered_json;

std::optional<ordered_json> ApiRequest::jsonObject() const
{
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    ordered_json value = ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

namespace {
// A complete answer written here lets the connection's next request go on.
void answer(QTcpSocket *socket, int status, const QString &message)
{
    HttpReply::error(socket, status, message);
    ConnectionGate::responseDone(socket);
}
} // namespace

void ApiRequest::reply(int status, const ordered_json &body, const HttpHeaders &extra) const
{
    HttpReply::send(socket, status, "application/json", QByteArray::fromStdString(body.dump()),
                    closeAfter ? HttpReply::End::closing() : HttpReply::End::keepAlive(), extra);
    ConnectionGate::responseDone(socket);
}

void ApiRequest::fail(int status, const QString &message, const HttpHeaders &extra) const
{
    reply(status, ordered_json{{"error", message.toStdString()}}, extra);
}

HttpFrontend::HttpFrontend(TokenCheck tokenCheck, QObject *parent)
    : QAbstractHttpServer(parent), m_tokenCheck(std::move(tokenCheck))
{
}

void HttpFrontend::route(const QByteArray &method, const QString &path, Access access,
                         ApiHandler handler)
{
    m_routes[path].insert(method, Route{access, std::move(handler)});
}

void HttpFrontend::routePrefix(const QByteArray &method, const QString &prefix, Access access,
                               ApiHandler handler)
{
    m_prefixRoutes.append({prefix, method, Route{access, std::move(handler)}});
}

const HttpFrontend::Route *HttpFrontend::find(const QByteArray &method, const QString &path,
                                              bool *pathKnown) const
{
    *pathKnown = false;
    // An exact path settles the search even when the method does not fit, so prefix routes are not
    // tried for it. pathKnown then separates a 405 from a 404.
    auto it = m_routes.constFind(path);
    if (it != m_routes.constEnd()) {
        *pathKnown = true;
        auto r = it->constFind(method);
        return r == it->constEnd() ? nullptr : &*r;
    }
    for (const auto &[prefix, m, route] : m_prefixRoutes) {
        // Something must follow the prefix: with /files/ registered, /files/a matches and /files/
        // does not. A match with another method only sets pathKnown, and the search goes on to
        // later entries.
        if (path.startsWith(prefix) && path.size() > prefix.size()) {
            *pathKnown = true;
            if (m == method)
                return &route;
        }
    }
    return nullptr;
}

bool HttpFrontend::handleUpgrade(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // A plain request to this path is answered with 400 and counts as handled; only an upgrade to
    // websocket goes on to the token check.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
        answer(socket, 400, ApiText::needsWebSocket());
        return true;
    }
    const QString token = request.query().queryItemValue(QStringLiteral("token"),
                                                         QUrl::FullyDecoded);
    // Returning false refuses the upgrade: missingHandler answers 401 and the socket closes.
    return m_tokenCheck(token.toLatin1()).has_value();
}

bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString path = request.url().path();
    if (!m_webSocketPath.isEmpty() && path == m_webSocketPath)
        return handleUpgrade(request, socket);

    // The enum key is spelled like Get, while routes are registered as GET, hence the upper case.
    const QByteArray method = QByteArray(
        QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(request.method())))
                                  .toUpper();
    bool pathKnown = false;
    const Route *route = find(method, path, &pathKnown);
    if (!route) {
        answer(socket, pathKnown ? 405 : 404,
               pathKnown ? ApiText::methodNotAllowed() : ApiText::notFound());
        return true;
    }

    ApiRequest api;
    api.method = method;
    api.path = path;
    api.query = request.query();
    api.body = request.body();
    api.authorization = request.value("authorization");
    api.socket = socket;
    api.closeAfter = request.value("connection").toLower().contains("close");

    const QByteArray token = HttpReply::bearerToken(api.authorization);
    const bool tokenSent = !api.authorization.isEmpty();
    // Public routes ignore a token. With OptionalToken a request without the header goes on with
    // an empty userId, but a header that is sent must hold a valid token: Basic abc gives no
    // bearer token and is answered with 401.
    if (route->access != Access::Public && (route->access == Access::Authorised || tokenSent)) {
        const std::optional<QString> user = token.isEmpty() ? std::nullopt : m_tokenCheck(token);
        if (!user) {
            api.fail(401, ApiText::unauthorized());
            return true;
        }
        api.userId = *user;
    }
    route->handler(api);
    return true;
}

void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Reached only for a refused WebSocket upgrade; every other request is answered above.
    if (request.url().path() == m_webSocketPath)
        HttpReply::error(socket, 401, ApiText::unauthorized());
    else
        answer(socket, 404, ApiText::notFound());
}
