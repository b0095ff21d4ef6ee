#include "services/net/http_client.h"

#include <QHttpMultiPart>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <coroutine>
#include <memory>

namespace {

// The value of the charset parameter of a Content-Type header, or a null string.
QString charsetOf(const QString &contentType)
{
    const QStringList parts = contentType.split(u';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts.at(i).trimmed();
        if (param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString value = param.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// Suspends until the reply has finished or has been destroyed. The waiter is resumed directly
// from that signal, not from a later turn of the event loop (which never comes once the
// application is shutting down).
class ReplyDone
{
public:
    explicit ReplyDone(QNetworkReply *reply) : m_reply(reply) {}
    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        const auto wake = [this, waiter] {
            QObject::disconnect(m_finished);
            QObject::disconnect(m_destroyed);
            waiter.resume();
        };
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, wake);
        m_destroyed = QObject::connect(m_reply, &QObject::destroyed, wake);
    }
    void await_resume() const noexcept { }

private:
    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
};

} // namespace

QString HttpResponse::text() const
{
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    const QString charset = charsetOf(contentType);
    if (!charset.isNull()) {
        QStringDecoder decoder(charset.toUtf8().constData(), QStringDecoder::Flag::Stateless);
        if (!decoder.isValid())
            throw std::runtime_error("unknown charset " + charset.toStdString());
        QString text = decoder(body);
        if (decoder.hasError())
            throw std::runtime_error("response is not valid " + charset.toStdString());
        return text;
    }
    if (mime == QLatin1String("application/json")) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(body);
        if (decoder.hasError())
            throw std::runtime_error("response is not valid UTF-8");
        return text;
    }
    return QString::fromLatin1(body);
}

nlohmann::ordered_json HttpResponse::json() const
{
    return nlohmann::ordered_json::parse(text().toStdString());
}

nlohmann::ordered_json HttpResponse::jsonObject() const
{
    auto value = json();
    if (!value.is_object())
        throw std::runtime_error("response is not a JSON object");
    return value;
}

struct HttpClient::Running
{
    QList<QPointer<QNetworkReply>> replies;
    bool closed = false;
};

HttpClient::HttpClient(QNetworkAccessManager &nam)
    : m_nam(nam)
    , m_running(std::make_unique<Running>())
{
}

HttpClient::~HttpClient()
{
    close();
}

void HttpClient::close()
{
    m_running->closed = true;
    // A resumed caller may start or end requests: walk a copy.
    const QList<QPointer<QNetworkReply>> replies = m_running->replies;
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply && !reply->isFinished())
            reply->abort(); // emits finished() at once: its caller resumes here
    }
}

QNetworkRequest HttpClient::makeRequest(const QString &url, const Headers &headers)
{
    QNetworkRequest request{QUrl(url)};
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

QCoro::Task<HttpResponse> HttpClient::finish(QNetworkReply *rawReply)
{
    QPointer<QNetworkReply> reply(rawReply);
    m_running->replies.append(reply);
    co_await ReplyDone(rawReply);
    // Only close() or a finished reply resumes this while the client exists; it is still here.
    m_running->replies.removeIf([rawReply](const QPointer<QNetworkReply> &r) {
        return r.isNull() || r.data() == rawReply;
    });
    if (!reply)
        throw HttpError("the request was cancelled");
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HttpError(reply->errorString().toStdString());
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::get(QString url, Headers headers)
{
    if (m_running->closed)
        throw HttpError("the client is closed");
    co_return co_await finish(m_nam.get(makeRequest(url, headers)));
}

QCoro::Task<HttpResponse> HttpClient::post(QString url, Headers headers, QByteArray body)
{
    if (m_running->closed)
        throw HttpError("the client is closed");
    co_return co_await finish(m_nam.post(makeRequest(url, headers), body));
}

QCoro::Task<HttpResponse> HttpClient::put(QString url, Headers headers, QByteArray body)
{
    if (m_running->closed)
        throw HttpError("the client is closed");
    co_return co_await finish(m_nam.put(makeRequest(url, headers), body));
}

QCoro::Task<HttpResponse> HttpClient::postMultipart(QString url, Headers headers, QHttpMultiPart *body,
                                                    UploadProgress progress)
{
    if (m_running->closed) {
        delete body;
        throw HttpError("the client is closed");
    }
    QNetworkReply *reply = m_nam.post(makeRequest(url, headers), body);
    body->setParent(reply);
    if (progress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, std::move(progress));
    co_return co_await finish(reply);
}

QByteArray HttpClient::jsonBody(const nlohmann::ordered_json &value)
{
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}
