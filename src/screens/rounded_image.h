#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QNetworkReply;

// A picture drawn with rounded corners, cropped to fill the item: from an address (loaded with
// the engine's network access, with progress) or from an image held in memory.
class RoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    // Bytes received over bytes expected; -1 while the expected size is unknown.
    Q_PROPERTY(qreal progress READ progress NOTIFY progressChanged)
    // The picture's own size (empty while there is none), for views that fit it themselves.
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY statusChanged)

public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit RoundedImage(QQuickItem *parent = nullptr);
    ~RoundedImage() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QImage image() const { return m_image; }
    QSize imageSize() const { return m_image.size(); }
    void setImage(const QImage &image);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    Status status() const { return m_status; }
    qreal progress() const { return m_progress; }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void imageChanged();
    void radiusChanged();
    void statusChanged();
    void progressChanged();

protected:
    void componentComplete() override;

private:
    void load();
    void setStatus(Status status);
    void abortReply();

    QUrl m_source;
    QImage m_image;
    qreal m_radius = 0;
    Status m_status = Null;
    qreal m_progress = -1;
    QPointer<QNetworkReply> m_reply;
};
