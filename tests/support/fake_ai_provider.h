#pragma once
// Shared by the AI tests. FakeProvider: a local stand-in for the AI services' HTTP APIs, on 127.0.0.1 with real sockets: it records
// every request (request line, headers, body) and answers as the test scripts it, or holds the
// request unanswered until told.

#include "http_answer.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class FakeProvider
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QString path() const { return QUrl::fromEncoded(target).path(); }
        QUrlQuery query() const { return QUrlQuery(QUrl::fromEncoded(target)); }
        bool has(const QByteArray &name) const { return headers.contains(name); }
        QByteArray header(const QByteArray &name) const { return headers.value(name); }
        nlohmann::ordered_json json() const
        {
            return nlohmann::ordered_json::parse(body.cbegin(), body.cend());
        }
    };
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    // Decides the answer to a request; nullopt holds it unanswered (see answerHeld).
    using Script = std::function<std::optional<Answer>(const Request &)>;

    FakeProvider()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            }
        });
    }

    // "http://127.0.0.1:PORT": the host setting of a service.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // The next requests all get this answer.
    void answerWith(Answer answer)
    {
        script = [answer](const Request &) { return std::optional<Answer>(answer); };
    }
    void holdAll()
    {
        script = [](const Request &) { return std::optional<Answer>(); };
    }
    // Answers the oldest held request; false when none is held.
    bool answerHeld(const Answer &answer)
    {
        while (!m_held.isEmpty()) {
            QPointer<QTcpSocket> socket = m_held.takeFirst();
            if (socket) {
                reply(socket, answer);
                return true;
            }
        }
        return false;
    }

    static QByteArray json(const nlohmann::ordered_json &value)
    {
        const std::string text = value.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    }

    Script script = [](const Request &) { return std::optional<Answer>(Answer{500, "{}"}); };
    QList<Request> requests;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        requests.append(request);
        if (const std::optional<Answer> answer = script(request))
            reply(socket, *answer);
        else
            m_held.append(socket);
    }

    static void reply(QTcpSocket *socket, const Answer &answer)
    {
        socket->write(httpAnswer(answer.status, answer.contentType, answer.body));
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
};

// Starts the task; its result appears in the returned slot once it finishes.
template<typename T>
std::shared_ptr<std::optional<T>> startTask(QCoro::Task<T> task)
{
    auto slot = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
        out->emplace(co_await std::move(t));
    }(std::move(task), slot);
    return slot;
}
