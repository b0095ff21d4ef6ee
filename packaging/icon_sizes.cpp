// oskel-icon-sizes ICON OUTDIR SIZE...: writes OUTDIR/<S>x<S>/apps/oskel.png for every size, each
// scaled from the icon's smallest picture at least that large (else its largest), for the
// hicolor icon theme.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: oskel-icon-sizes ICON OUTDIR SIZE...\n");
        return 2;
    }
    QImageReader reader(args.at(1));
    QList<QImage> pictures;
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i)
        pictures.append(reader.read());
    if (pictures.isEmpty() || pictures.first().isNull()) {
        std::fprintf(stderr, "oskel-icon-sizes: cannot read %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(reader.errorString()));
        return 1;
    }
    std::sort(pictures.begin(), pictures.end(), [](const QImage &a, const QImage &b) { return a.width() < b.width(); });
    for (const QString &arg : args.mid(3)) {
        const int size = arg.toInt();
        const auto source = std::find_if(pictures.cbegin(), pictures.cend(), [&](const QImage &p) { return p.width() >= size; });
        const QImage &picture = source == pictures.cend() ? pictures.last() : *source;
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
        const QString path = dir + QStringLiteral("/oskel.png");
        if (!QDir().mkpath(dir)
            || !picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(path, "PNG")) {
            std::fprintf(stderr, "oskel-icon-sizes: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
