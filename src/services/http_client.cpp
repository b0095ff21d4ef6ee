/*
 * Sends requests through a shared QNetworkAccessManager and hands each answer back as an
 * HttpResponse. Every request method builds its request with makeRequest and waits in finish(),
 * which copies status, body and content type out of the reply. An error status such as 404 is an
 * ordinary response that the caller must check; HttpError means that no HTTP status arrived. The
 * body stays raw bytes until text(), json() or jsonObject() decodes it, and those throw on content
 * they cannot read.
 */
#include "services/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include <memory>

namespace {

// The value of the charset parameter of a Content-Type header, or a null string.
QString charsetOf(const QString &contentType)
{
    const QStringList parts = contentType.split(u';');
    // Part 0 is the media type, so the search starts at 1. For text/html; Charset="utf-8" the
    // result is utf-8 without the quotes.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts.at(i).trimmed();
        if (param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString value = param.mid(8).trimmed();
            // The length check keeps a lone quote from counting as both the opening and the
            // closing one.
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

QCoro::Task<HttpResponse> finish(QNetworkReply *rawReply)
{
    // deleteLater is used because the coroutine may be resumed from within the reply's own
    // finished signal, where deleting it directly is not allowed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(rawReply, [](QNetworkReply *r) {
        r->deleteLater();
    });
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The attribute is missing when no HTTP answer came, for example after a failed host lookup;
    // only then is the network error thrown.
    if (!status.isValid())
        throw HttpError(reply->errorString().toStdString());
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    co_return response;
}

} // namespace

QString HttpResponse::text() const
{
    const QString mime = contentType.section(u';', 0, 0).trimmed().toLower();
    const QString charset = charsetOf(contentType);
    // A declared charset wins over the media type. Null means that none was declared, which leads
    // to the defaults below.
    if (!charset.isNull()) {
        QStringDecoder decoder(charset.toUtf8().constData(), QStringDecoder::Flag::Stateless);
        if (!decoder.isValid())
            throw std::runtime_error("unknown charset " + charset.toStdString());
        QString text = decoder(body);
        if (decoder.hasError())
            throw std::runtime_error("response is not valid " + charset.toStdString());
        return text;
    }
    // JSON without a charset is read as UTF-8. The match is exact, so a type such as
    // application/problem+json goes on to Latin-1.
    if (mime == QLatin1String("application/json")) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(body);
        if (decoder.hasError())
            throw std::runtime_error("response is not valid UTF-8");
        return text;
    }
    // Latin-1 gives every byte a character, so this fallback cannot fail.
    return QString::fromLatin1(body);
}

nlohmann::ordered_json HttpResponse::json() const
{
    return nlohmann::ordered_json::parse(text().toStdString());
}

// Narrows json() for callers that look up keys: the text [1] parses there but throws here.
nlohmann::ordered_json HttpResponse::jsonObject() const
{
    auto value = json();
    if (!value.is_object())
        throw std::runtime_error("response is not a JSON object");
    return value;
}

HttpClient::HttpClient(QNetworkAccessManager &nam)
    : m_nam(nam)
{
}

QNetworkRequest HttpClient::makeRequest(const QString &url, const Headers &headers)
{
    // The braces matter: with parentheses this line would declare a function instead of a request.
    QNetworkRequest request{QUrl(url)};
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

QCoro::Task<HttpResponse> HttpClient::get(QString url, Headers headers)
{
    co_return co_await finish(m_nam.get(makeRequest(url, headers)));
}

QCoro::Task<HttpResponse> HttpClient::post(QString url, Headers headers, QByteArray body)
{
    co_return co_await finish(m_nam.post(makeRequest(url, headers), body));
}

QCoro::Task<HttpResponse> HttpClient::put(QString url, Headers headers, QByteArray body)
{
    co_return co_await finish(m_nam.put(makeRequest(url, headers), body));
}

QCoro::Task<HttpResponse> HttpClient::postMultipart(QString url, Headers headers, QHttpMultiPart *body)
{
    QNetworkReply *reply = m_nam.post(makeRequest(url, headers), body);
    // post() does not take ownership, and the parts must live until the upload ends. As a child of
    // the reply the body is deleted with it, so the caller must not delete it.
    body->setParent(reply);
    co_return co_await finish(reply);
}

QByteArray HttpClient::jsonBody(const nlohmann::ordered_json &value)
{
    // dump() throws if a string in the value is not valid UTF-8.
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}
