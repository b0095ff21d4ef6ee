// Writes a PNG of the X display's screen (or of a rectangle of it), or finds something on it
// by colour, for scripts/screenshots:
//   oskel-shot FILE.png [X Y W H]
//   oskel-shot --find RRGGBB X Y W H     the box "X Y W H" of the pixels of that colour inside
//                                        the rectangle; exit status 1 when there is none
//   oskel-shot --runs RRGGBB X Y0 Y1     one line "TOP BOTTOM" for each run of pixels of that
//                                        colour down the column X, from Y0 to Y1
// A colour written RRGGBB~N also takes the pixels each of whose channels is within N of it (a
// decoded video's flat colours are a step or two off the source's).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

QImage grab(int x, int y, int w, int h)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, x, y, w, h).toImage().convertToFormat(QImage::Format_RGB32);
}

struct Colour
{
    QRgb rgb = 0;
    int tolerance = 0;
};

Colour colourOf(const QString &text)
{
    const QStringList parts = text.split(u'~');
    return {parts.at(0).toUInt(nullptr, 16), parts.size() > 1 ? parts.at(1).toInt() : 0};
}

bool matches(const QImage &image, int x, int y, Colour colour)
{
    const QRgb pixel = image.pixel(x, y);
    const auto near = [&](int a, int b) { return std::abs(a - b) <= colour.tolerance; };
    return near(qRed(pixel), qRed(colour.rgb)) && near(qGreen(pixel), qGreen(colour.rgb))
        && near(qBlue(pixel), qBlue(colour.rgb));
}

int find(Colour colour, int x, int y, int w, int h)
{
    const QImage image = grab(x, y, w, h);
    QRect box;
    for (int row = 0; row < image.height(); ++row)
        for (int col = 0; col < image.width(); ++col)
            if (matches(image, col, row, colour))
                box |= QRect(col, row, 1, 1);
    if (box.isNull())
        return 1;
    std::printf("%d %d %d %d\n", x + box.x(), y + box.y(), box.width(), box.height());
    return 0;
}

int runs(Colour colour, int x, int top, int bottom)
{
    const QImage image = grab(x, top, 1, bottom - top + 1);
    int start = -1;
    for (int row = 0; row <= image.height(); ++row) {
        const bool inside = row < image.height() && matches(image, 0, row, colour);
        if (inside && start < 0)
            start = row;
        if (!inside && start >= 0) {
            std::printf("%d %d\n", top + start, top + row - 1);
            start = -1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto number = [&](int i) { return args.at(i).toInt(); };
    if (args.size() >= 6 && (args.at(1) == QLatin1String("--find") || args.at(1) == QLatin1String("--runs"))) {
        const Colour colour = colourOf(args.at(2));
        if (args.at(1) == QLatin1String("--runs"))
            return runs(colour, number(3), number(4), number(5));
        if (args.size() == 7)
            return find(colour, number(3), number(4), number(5), number(6));
    }
    if (args.size() != 2 && args.size() != 6) {
        std::fprintf(stderr, "usage: oskel-shot FILE.png [X Y W H]\n"
                             "       oskel-shot --find RRGGBB[~N] X Y W H\n"
                             "       oskel-shot --runs RRGGBB[~N] X Y0 Y1\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap shot = args.size() == 6
        ? screen->grabWindow(0, number(2), number(3), number(4), number(5))
        : screen->grabWindow(0);
    return shot.save(args.at(1), "PNG") ? 0 : 1;
}
