#pragma once

#include <QQuickImageProvider>

// The screens' icons, drawn for this product as small SVG pictures and rendered in the asked
// colour: "image://icon/<name>/<RRGGBB or AARRGGBB>", with "<name>-filled" for the filled form.
class IconProvider : public QQuickImageProvider
{
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The SVG text of an icon in a colour ("#RRGGBB"); empty for an unknown name.
    static QByteArray svgFor(const QString &name, const QString &color, bool filled);
    static QStringList names();
};
