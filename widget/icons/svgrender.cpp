// Renders some of the screens' own SVG drawings to PNG at build time, for the places that name a PNG
// (avatars, location and notification icons):
//   svgrender SOURCE_DIR OUTPUT_DIR SIZE NAME.png=SOURCE.svg...
// Uses the SVG image-format plugin; a missing plugin or an unreadable drawing fails the build.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: svgrender SOURCE_DIR OUTPUT_DIR SIZE NAME.png=SOURCE.svg...\n");
        return 2;
    }
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    bool sizeOk = false;
    const int size = QString::fromLocal8Bit(argv[3]).toInt(&sizeOk);
    if (!sizeOk || size <= 0 || size > 1024 || !QDir().mkpath(out.path()))
        return 2;
    for (int i = 4; i < argc; ++i) {
        const QStringList pair = QString::fromLocal8Bit(argv[i]).split(QLatin1Char('='));
        if (pair.size() != 2)
            return 2;
        QImageReader reader(source.filePath(pair[1]), "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "svgrender: cannot read %s: %s\n", qPrintable(pair[1]), qPrintable(reader.errorString()));
            return 1;
        }
        QImageWriter writer(out.filePath(pair[0]), "png");
        if (!writer.write(image)) {
            std::fprintf(stderr, "svgrender: cannot write %s: %s\n", qPrintable(pair[0]), qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
