/*
 * Answers image requests by wrapping a stored SVG fragment into a complete document and painting
 * it into a new bitmap. requestImage() splits the id into name and colour, svgFor() looks the
 * fragment up in one shared constant table and adds fill and stroke, and QSvgRenderer draws the
 * result at the wanted size. Transparency is kept out of the SVG and applied by the painter. An
 * unknown name raises no error on this path: it gives a fully transparent picture.
 */
#include "screens/icon_provider.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// The values are only the inner markup of an icon, drawn on a 24x24 grid. They name no colours, so
// the fill and stroke of the element that svgFor() puts around them apply to every shape; a new
// entry has to keep to both rules. Its key must not end in "-filled", because requestImage() cuts
// that ending off before the lookup.
const QHash<QString, QString> &icons()
{
    // Built on the first call and never changed afterwards. C++ makes the initialisation of a
    // local static thread-safe, which matters because Qt Quick may request images from a thread
    // other than the main one.
    static const QHash<QString, QString> table{
        {QStringLiteral("person"), QStringLiteral(R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4 3.6-6.5 8-6.5s8 2.5 8 6.5z"/>)")},
        {QStringLiteral("group"), QStringLiteral(R"(<circle cx="9" cy="8" r="3.5"/><path d="M2 20c0-3.5 3-5.5 7-5.5s7 2 7 5.5z"/><circle cx="17" cy="9" r="2.5"/><path d="M17.5 14.5c2.6.2 4.5 1.8 4.5 4.5"/>)")},
        {QStringLiteral("person_add"), QStringLiteral(R"(<circle cx="10" cy="8" r="4"/><path d="M2.5 21c0-4 3.4-6.5 7.5-6.5 2.6 0 4.9 1 6.2 2.7"/><path d="M19 8v6M16 11h6"/>)")},
        // Two people (as in "group") and a plus above the second one's shoulder: unlike person_add,
        // which is one person and a plus.
        {QStringLiteral("group_add"), QStringLiteral(R"(<circle cx="7.5" cy="10" r="3"/><path d="M1.5 21c0-3.3 2.7-5.3 6-5.3s6 2 6 5.3z"/><circle cx="14.5" cy="9.5" r="2.3"/><path d="M15.2 14.6c2.7.2 4.8 1.9 4.8 5"/><path d="M19.5 2.5v5M17 5h5"/>)")},
        {QStringLiteral("lock"), QStringLiteral(R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7.5a4 4 0 0 1 8 0V11"/>)")},
        {QStringLiteral("eye"), QStringLiteral(R"(<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)")},
        {QStringLiteral("eye_off"), QStringLiteral(R"(<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/><path d="M3 3l18 18"/>)")},
        {QStringLiteral("shield"), QStringLiteral(R"(<path d="M12 2.5l8 3v6c0 4.8-3.4 8.9-8 10.5-4.6-1.6-8-5.7-8-10.5v-6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)")},
        {QStringLiteral("fingerprint"), QStringLiteral(R"(<path d="M5 9.5a7.5 7.5 0 0 1 14 0"/><path d="M7 20c.8-1.8 1-3.8 1-6.5a4 4 0 0 1 8 0c0 2.4-.2 4.6-1 6.5"/><path d="M12 13.5c0 3-.4 5.5-1.5 8"/><path d="M4.5 14c0 1.6-.3 3-1 4.2M19.5 14c0 2-.2 3.5-.6 5"/>)")},
        {QStringLiteral("copy"), QStringLiteral(R"(<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15H4.5A1.5 1.5 0 0 1 3 13.5v-9A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5V5"/>)")},
        {QStringLiteral("more"), QStringLiteral(R"(<circle cx="12" cy="5" r="1.2"/><circle cx="12" cy="12" r="1.2"/><circle cx="12" cy="19" r="1.2"/>)")},
        {QStringLiteral("back"), QStringLiteral(R"(<path d="M15 5l-7 7 7 7"/>)")},
        {QStringLiteral("chevron_right"), QStringLiteral(R"(<path d="M9 5l7 7-7 7"/>)")},
        {QStringLiteral("key"), QStringLiteral(R"(<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M17 6l3 3M15 8l2 2"/>)")},
        {QStringLiteral("smart_toy"), QStringLiteral(R"(<rect x="4" y="8" width="16" height="12" rx="3"/><path d="M12 4v4M9 13v1M15 13v1M9 17h6"/>)")},
        {QStringLiteral("logout"), QStringLiteral(R"(<path d="M10 4H5.5A1.5 1.5 0 0 0 4 5.5v13A1.5 1.5 0 0 0 5.5 20H10"/><path d="M15 8l4 4-4 4M19 12H9"/>)")},
        {QStringLiteral("upload"), QStringLiteral(R"(<path d="M12 16V4M7 9l5-5 5 5M4 20h16"/>)")},
        {QStringLiteral("chat"), QStringLiteral(R"(<path d="M4 5.5A1.5 1.5 0 0 1 5.5 4h13A1.5 1.5 0 0 1 20 5.5v10a1.5 1.5 0 0 1-1.5 1.5H9l-5 4z"/>)")},
        {QStringLiteral("file"), QStringLiteral(R"(<path d="M6 2.5h8l5 5V21a.5.5 0 0 1-.5.5h-12.5A.5.5 0 0 1 5.5 21V3a.5.5 0 0 1 .5-.5z"/><path d="M14 2.5V8h5"/>)")},
        {QStringLiteral("open_in_new"), QStringLiteral(R"(<path d="M13 4h7v7M20 4l-9 9"/><path d="M18 14v5.5a.5.5 0 0 1-.5.5h-13a.5.5 0 0 1-.5-.5v-13a.5.5 0 0 1 .5-.5H10"/>)")},
        {QStringLiteral("download"), QStringLiteral(R"(<path d="M12 4v11M7 10.5l5 5 5-5M4 20h16"/>)")},
        // Calls: the phone, the camera, the microphone, the hang-up receiver, the loudspeaker.
        {QStringLiteral("phone"), QStringLiteral(R"(<path d="M5 3.5h3.5l1.8 4.6-2.3 1.5a11 11 0 0 0 6.4 6.4l1.5-2.3 4.6 1.8V19a1.5 1.5 0 0 1-1.5 1.5A16.5 16.5 0 0 1 3.5 5 1.5 1.5 0 0 1 5 3.5z"/>)")},
        {QStringLiteral("videocam"), QStringLiteral(R"(<rect x="2.5" y="6" width="13" height="12" rx="2"/><path d="M15.5 10.5l6-3.5v10l-6-3.5z"/>)")},
        {QStringLiteral("videocam_off"), QStringLiteral(R"(<rect x="2.5" y="6" width="13" height="12" rx="2"/><path d="M15.5 10.5l6-3.5v10l-6-3.5z"/><path d="M2 2.5l20 19"/>)")},
        {QStringLiteral("mic"), QStringLiteral(R"(<rect x="9" y="2.5" width="6" height="12" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5v4M8.5 21.5h7"/>)")},
        {QStringLiteral("mic_off"), QStringLiteral(R"(<rect x="9" y="2.5" width="6" height="12" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5v4M8.5 21.5h7"/><path d="M3 3l18 18"/>)")},
        {QStringLiteral("call_end"), QStringLiteral(R"(<path d="M2.5 14.5c5.5-5 13.5-5 19 0l-2.5 3-3.8-1.6v-3a12 12 0 0 0-6.4 0v3L5 17.5z"/>)")},
        {QStringLiteral("volume_up"), QStringLiteral(R"(<path d="M3.5 9.5h4l5-4.5v14l-5-4.5h-4z"/><path d="M16 9a4 4 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11"/>)")},
        {QStringLiteral("volume_down"), QStringLiteral(R"(<path d="M3.5 9.5h4l5-4.5v14l-5-4.5h-4z"/><path d="M16 9a4 4 0 0 1 0 6"/>)")},
        {QStringLiteral("wifi_off"), QStringLiteral(R"(<path d="M2 8.5a15 15 0 0 1 6-3.2M12 5a15 15 0 0 1 10 3.5M5 12a10 10 0 0 1 4.5-2.5M15.5 10a10 10 0 0 1 3.5 2M8.5 15.5a5 5 0 0 1 7 0"/><circle cx="12" cy="19" r="1"/><path d="M3 3l18 18"/>)")},
        {QStringLiteral("refresh"), QStringLiteral(R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v4h-4"/>)")},
        {QStringLiteral("flip_camera"), QStringLiteral(R"(<path d="M4 8.5h3l2-2.5h6l2 2.5h3v11H4z"/><path d="M9 13a3 3 0 0 1 5.2-2M15 13a3 3 0 0 1-5.2 2M14.5 9.5v1.7h-1.7M9.5 16.5v-1.7h1.7"/>)")},
        {QStringLiteral("play"), QStringLiteral(R"(<path d="M7 4.5l12 7.5-12 7.5z"/>)")},
        {QStringLiteral("mic"), QStringLiteral(R"(<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7"/>)")},
        {QStringLiteral("stop"), QStringLiteral(R"(<rect x="6" y="6" width="12" height="12" rx="1.5"/>)")},
        {QStringLiteral("broken_image"), QStringLiteral(R"(<path d="M13 4H4.5A1.5 1.5 0 0 0 3 5.5v13A1.5 1.5 0 0 0 4.5 20H11M15 20h4.5a1.5 1.5 0 0 0 1.5-1.5v-13A1.5 1.5 0 0 0 19.5 4H17"/><path d="M13 4l-2 6 3 3-3 7"/><path d="M3 16l4-4 3 3"/>)")},
        {QStringLiteral("check"), QStringLiteral(R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)")},
        {QStringLiteral("done_all"), QStringLiteral(R"(<path d="M1.5 12.5l4.5 4.5 9.5-9.5"/><path d="M11 16l1 1 9.5-9.5"/>)")},
        {QStringLiteral("error"), QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v6.5M12 16.5v.5"/>)")},
        {QStringLiteral("send"), QStringLiteral(R"(<path d="M3 11.5L21 3l-8.5 18-2-7.5z"/><path d="M10.5 13.5L21 3"/>)")},
        {QStringLiteral("add"), QStringLiteral(R"(<path d="M12 5v14M5 12h14"/>)")},
        {QStringLiteral("camera"), QStringLiteral(R"(<path d="M3 8.5A1.5 1.5 0 0 1 4.5 7h3l1.5-2.5h6L16.5 7h3A1.5 1.5 0 0 1 21 8.5v10a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/><circle cx="12" cy="13.5" r="3.5"/>)")},
        {QStringLiteral("image"), QStringLiteral(R"(<rect x="3" y="4" width="18" height="16" rx="1.5"/><circle cx="8.5" cy="9.5" r="1.5"/><path d="M3 17l5-5 4 4 3-3 6 6"/>)")},
        {QStringLiteral("close"), QStringLiteral(R"(<path d="M6 6l12 12M18 6L6 18"/>)")},
        {QStringLiteral("delete"), QStringLiteral(R"(<path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13"/>)")},
    };
    return table;
}

} // namespace

// The Image type makes the engine call requestImage() instead of requestPixmap(), and QImage,
// unlike QPixmap, can be painted outside the main thread.
IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

// The names come in the hash's order, which is arbitrary; sort them where a stable order is
// needed.
QStringList IconProvider::names()
{
    return icons().keys();
}

// The colour goes into the markup as given, without a check, so callers must pass a form that SVG
// understands, such as "#1976D2".
QByteArray IconProvider::svgFor(const QString &name, const QString &color, bool filled)
{
    const auto body = icons().constFind(name);
    if (body == icons().cend())
        return {};
    // With "none" only the outlines show. The filled form uses one colour for area and outline, so
    // lines drawn inside a filled shape merge into it.
    const QString fill = filled ? color : QStringLiteral("none");
    // The three values are replaced in a single arg() call, so a percent sign inside one of them
    // is not taken for a further placeholder. For "back" in "#FF0000", not filled, the result has
    // fill="none" and stroke="#FF0000". The space before the first literal's end keeps the
    // attributes apart where the two pieces join.
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="%1" stroke="%2" )"
                          R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">%3</svg>)")
        .arg(fill, color, *body)
        .toUtf8();
}

// An id of "person-filled/80FF0000" becomes the name "person" with filled set, the colour
// "#FF0000" and an opacity of 128/255, about 0.5.
QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // value() returns an empty string for a missing part, where indexing would run past the end of
    // the list. Parts after the second are ignored.
    const QStringList parts = id.split(QLatin1Char('/'));
    QString name = parts.value(0);
    const bool filled = name.endsWith(QLatin1String("-filled"));
    // 7 is the length of "-filled".
    if (filled)
        name.chop(7);
    QString hex = parts.value(1);
    // Eight digits start with the alpha pair, which is cut off here and turned into the opacity
    // below. Any other length is passed on whole and drawn opaque.
    QString color = QStringLiteral("#") + (hex.size() == 8 ? hex.mid(2) : hex);
    const double opacity = hex.size() == 8 ? hex.left(2).toInt(nullptr, 16) / 255.0 : 1.0;
    // Both tests reject unusable sizes: an unset size is invalid, and one such as 32x0 is valid
    // but empty. Either falls back to 48x48.
    const QSize out = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(48, 48);
    QImage image(out, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before drawing. This is also all
    // that an unknown icon shows.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgFor(name, color, filled));
    // False for the empty text that svgFor() returns for an unknown name.
    if (renderer.isValid()) {
        // The painter lives only inside this block, so painting has ended when the image is
        // returned.
        QPainter painter(&image);
        painter.setOpacity(opacity);
        // Without a target rectangle the drawing is stretched over the whole image. At 48x48 each
        // grid unit covers 2 pixels, which makes the 1.8 stroke 3.6 pixels wide.
        renderer.render(&painter);
    }
    // Qt may pass no size pointer. When it does pass one, it expects the picture's dimensions
    // there.
    if (size)
        *size = out;
    return image;
}
