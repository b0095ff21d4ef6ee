#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QNetworkRequest>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;

// A request that never reached an HTTP answer (no connection, refused, aborted).
class HttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse
{
    int status = 0;          // the HTTP status; every answer has one
    QByteArray body;
    QString contentType;     // the Content-Type header as sent, possibly empty

    // The body as text: UTF-8 for "application/json" without a charset, the named charset when
    // one is given, Latin-1 otherwise (also without the header). Throws std::runtime_error when
    // the bytes are invalid in that encoding or the charset is unknown.
    QString text() const;
    // The text decoded as JSON (throws on malformed JSON).
    nlohmann::ordered_json json() const;
    // As json(), but the value must be an object.
    nlohmann::ordered_json jsonObject() const;
};

// Thin awaitable wrapper over QNetworkAccessManager. Throws HttpError when no HTTP answer came
// back; any answer, whatever its status, is returned.
//
// A waiting caller always resumes: when the answer comes, when the request fails, and when the
// client goes away first (destruction aborts every running request, and the request's task
// throws HttpError at once). Requests made after that throw without touching the network.
class HttpClient
{
public:
    explicit HttpClient(QNetworkAccessManager &nam);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Aborts every running request (their callers resume now, with HttpError) and refuses new
    // ones. The owner calls it before the parts its waiting coroutines might touch are gone.
    void close();

    using Headers = QMap<QString, QString>;

    QCoro::Task<HttpResponse> get(QString url, Headers headers);
    QCoro::Task<HttpResponse> post(QString url, Headers headers, QByteArray body);
    QCoro::Task<HttpResponse> put(QString url, Headers headers, QByteArray body);
    // Bytes of a request body sent so far and its whole size (QNetworkReply::uploadProgress).
    using UploadProgress = std::function<void(qint64 sent, qint64 total)>;

    // Takes ownership of the multipart body; progress (when given) follows the upload.
    QCoro::Task<HttpResponse> postMultipart(QString url, Headers headers, QHttpMultiPart *body,
                                            UploadProgress progress = {});

    // A JSON body in the compact form the server expects.
    static QByteArray jsonBody(const nlohmann::ordered_json &value);

private:
    struct Running;
    static QNetworkRequest makeRequest(const QString &url, const Headers &headers);
    QCoro::Task<HttpResponse> finish(QNetworkReply *reply);

    QNetworkAccessManager &m_nam;
    std::unique_ptr<Running> m_running;
};
