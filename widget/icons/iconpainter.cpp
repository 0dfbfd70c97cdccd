// Draws the shell's icons at build time, so the program carries no image made elsewhere:
//   iconpainter OUTPUT_DIR
// writes travex_icon.ico (online), travex_icon_offline.png and notification_circle.png (badge background).
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstdio>

namespace {

// A rounded tile with three linked nodes: devices sharing one folder.
QImage travexIcon(int size, const QColor& top, const QColor& bottom)
{
    // The ARGB32 premultiplied format is filled transparent, so the area outside the rounded tile
    // stays clear in both the icon and the PNG.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Scaling by size/64 lets every coordinate below be written for a 64-unit canvas. For size 64
    // the scale is 1.0; for size 32 it would be 0.5.
    painter.scale(size / 64.0, size / 64.0);

    // The gradient runs vertically, from the top colour at y=0 to the bottom colour at y=64.
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The 2-unit inset keeps the antialiased edge inside the image.
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);

    const QPointF nodes[] = {QPointF(32, 17), QPointF(17, 45), QPointF(47, 45)};
    // The lines are drawn before the discs, so each disc covers the line ends at its node.
    painter.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(nodes[0], nodes[1]);
    painter.drawLine(nodes[1], nodes[2]);
    painter.drawLine(nodes[2], nodes[0]);
    painter.setPen(Qt::NoPen);
    for (const QPointF& node : nodes) {
        painter.setBrush(Qt::white);
        painter.drawEllipse(node, 9, 9);
        // The inner dot reuses the bottom colour, so each node centre matches the tile's darker
        // end.
        painter.setBrush(bottom);
        painter.drawEllipse(node, 4, 4);
    }
    return image;
}

QImage badgeCircle(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(0xd9, 0x3a, 0x2f));
    // The 1-pixel inset keeps the 1.5-wide pen, which is centred on the ellipse edge, from being
    // clipped at the image border.
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return image;
}

bool save(const QImage& image, const QString& path, const char* format)
{
    QImageWriter writer(path, format);
    if (writer.write(image))
        return true;
    // Prints the writer's own error text, then reports failure to the caller.
    std::fprintf(stderr, "iconpainter: cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // For the image-format plugins (the icon format is one).
    QCoreApplication app(argc, argv);
    // A wrong argument count exits with 2, apart from the 1 used for write failures.
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconpainter OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the directory already exists. A failure exits with 1 and prints
    // nothing.
    if (!QDir().mkpath(out.path()))
        return 1;
    // The && chain stops at the first failed save, so no later image is written and the exit code
    // is 1.
    const bool ok = save(travexIcon(64, QColor(0x2b, 0xb0, 0xc4), QColor(0x16, 0x6f, 0x8c)),
                         out.filePath(QStringLiteral("travex_icon.ico")), "ico") &&
                    save(travexIcon(64, QColor(0xa8, 0xad, 0xb2), QColor(0x6b, 0x71, 0x78)),
                         out.filePath(QStringLiteral("travex_icon_offline.png")), "png") &&
                    save(badgeCircle(32), out.filePath(QStringLiteral("notification_circle.png")), "png");
    return ok ? 0 : 1;
}
