/*
 * Obtains a picture from the network or from memory and paints it cropped and clipped. setSource()
 * leads to load(), whose reply handlers fill in progress, image and status; setImage() goes
 * straight to the result. Both paths call abortReply() first, so at most one reply is live and a
 * late one cannot overwrite a newer picture.
 */
#include "screens/rounded_image.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

RoundedImage::RoundedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

RoundedImage::~RoundedImage()
{
    abortReply();
}

// Disconnecting must come before abort(), which emits finished() at once and would otherwise run
// the handler from load() and report an error for a download that was dropped on purpose.
void RoundedImage::abortReply()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_reply = nullptr;
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    // While QML is still assigning initial properties the load waits for componentComplete(), so
    // the item does not start on a half-configured state.
    if (isComponentComplete())
        load();
}

void RoundedImage::setImage(const QImage &image)
{
    abortReply();
    m_image = image;
    emit imageChanged();
    setStatus(m_image.isNull() ? Null : Ready);
    update();
}

void RoundedImage::setRadius(qreal radius)
{
    if (radius != m_radius) {
        m_radius = radius;
        emit radiusChanged();
        update();
    }
}

void RoundedImage::setStatus(Status status)
{
    if (status != m_status) {
        m_status = status;
        emit statusChanged();
    }
}

void RoundedImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (!m_source.isEmpty())
        load();
}

void RoundedImage::load()
{
    abortReply();
    m_image = QImage();
    m_progress = -1;
    emit progressChanged();
    update();
    if (m_source.isEmpty()) {
        setStatus(Null);
        return;
    }
    // An item that belongs to no QML engine has no network access and ends in Error.
    QQmlEngine *engine = qmlEngine(this);
    QNetworkAccessManager *nam = engine ? engine->networkAccessManager() : nullptr;
    if (!nam) {
        setStatus(Error);
        return;
    }
    setStatus(Loading);
    m_reply = nam->get(QNetworkRequest(m_source));
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // The total is -1 when the server gives no length. With 50 of 200 bytes received the value
        // is 0.25.
        m_progress = total > 0 ? qreal(received) / qreal(total) : -1;
        emit progressChanged();
    });
    // The raw pointer is captured because m_reply is cleared inside the handler while the reply is
    // still being read. deleteLater() keeps it alive until control returns to the event loop.
    connect(m_reply, &QNetworkReply::finished, this, [this, reply = m_reply.data()] {
        reply->deleteLater();
        m_reply = nullptr;
        // Schemes other than HTTP carry no status code, which reads as 0 and is accepted alongside
        // 200.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && (status == 0 || status == 200))
            m_image = QImage::fromData(reply->readAll());
        // Data that cannot be decoded gives a null image, so it ends in Error just like a failed
        // transfer.
        setStatus(m_image.isNull() ? Error : Ready);
        update();
    });
}

void RoundedImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF target(0, 0, width(), height());
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(target, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    // Crop the picture to the item's aspect ratio, centred.
    const qreal scale = qMax(width() / m_image.width(), height() / m_image.height());
    // For a 100x100 item and a 400x200 picture, scale is max(0.25, 0.5) = 0.5, shown is 200x200
    // and source starts at (100, 0), cutting 100 pixels off each side.
    const QSizeF shown(width() / scale, height() / scale);
    const QRectF source((m_image.width() - shown.width()) / 2, (m_image.height() - shown.height()) / 2,
                        shown.width(), shown.height());
    painter->drawImage(target, m_image, source);
}
