// Writes a PNG of the X display's screen (or of a rectangle of it):
//   oskel-shot FILE.png [X Y W H]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && args.size() != 6) {
        std::fprintf(stderr, "usage: oskel-shot FILE.png [X Y W H]\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap shot = args.size() == 6
        ? screen->grabWindow(0, args.at(2).toInt(), args.at(3).toInt(), args.at(4).toInt(), args.at(5).toInt())
        : screen->grabWindow(0);
    return shot.save(args.at(1), "PNG") ? 0 : 1;
}
