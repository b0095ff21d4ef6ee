#include "screens/picture_reducer.h"

#include "core/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <atomic>

namespace PictureReducer {

QImage scaled(const QImage &image)
{
    if (image.width() <= kMaxWidth)
        return image;
    return image.scaledToWidth(kMaxWidth, Qt::SmoothTransformation);
}

bool keepsTransparency(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

QString nameFor(const QString &pickedName, const QImage &image)
{
    const QFileInfo info(pickedName);
    QString base = info.completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("image");
    return base + (keepsTransparency(image) ? QStringLiteral(".png") : QStringLiteral(".jpg"));
}

std::optional<Reduced> reduceImage(const QImage &image, const QString &pickedName, const QString &dir)
{
    if (image.isNull())
        return std::nullopt;
    const QImage picture = scaled(image);
    const QString name = nameFor(pickedName, picture);
    const bool png = name.endsWith(QLatin1String(".png"));
    // A folder of its own per picture: two pictures of one name never overwrite each other.
    static std::atomic<int> serial = 0; // pictures are reduced on pool threads
    const QString folder = QDir(dir).filePath(
        QStringLiteral("picture_%1_%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++serial));
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString path = QDir(folder).filePath(name);
    QImageWriter writer(path, png ? "png" : "jpeg");
    writer.setQuality(kQuality);
    const QImage opaque = png ? picture : picture.convertToFormat(QImage::Format_RGB32);
    if (!writer.write(opaque)) {
        logLine(QStringLiteral("[Upload] Error: ") + writer.errorString());
        return std::nullopt;
    }
    return Reduced{path, name};
}

std::optional<Reduced> reduceFile(const QString &path, const QString &pickedName, const QString &dir)
{
    QImageReader reader(path);
    reader.setAutoTransform(true); // a camera's rotation is applied before the EXIF data goes
    // Decoded straight at the width sent (JPEG decodes at a fraction of its size much faster
    // than at full size and scaled after). The stored size is before the rotation.
    QSize stored = reader.size();
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const int shownWidth = turned ? stored.height() : stored.width();
    if (stored.isValid() && shownWidth > kMaxWidth)
        reader.setScaledSize(stored * (double(kMaxWidth) / shownWidth));
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return reduceImage(image, pickedName, dir);
}

} // namespace PictureReducer
