#include "unreadbadge.h"

#include <QFont>
#include <QPainter>
#include <QString>

int UnreadCounters::apply(int source, int count)
{
    if (source == 1) {
        timeline += count;
    } else if (source == 2) {
        if (count > 0)
            notifications += count;
        else
            notifications = 0;
    } else {
        timeline = 0;
        notifications = 0;
    }
    return total();
}

QPoint badgeTextOrigin(const QSize& size, int total)
{
    const int shift = (total >= 0 && total < 10) ? 4 : 7;
    return QPoint(size.width() / 2 - shift, size.height() / 2 + 4);
}

QImage drawBadgeImage(const QImage& background, int total)
{
    QImage image = background.isNull() ? QImage(32, 32, QImage::Format_ARGB32_Premultiplied)
                                       : background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (background.isNull())
        image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QPen(Qt::white));
    painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
    QFont font(QStringLiteral("Arial"), 12, QFont::Bold);
    painter.setFont(font);
    painter.drawText(badgeTextOrigin(image.size(), total), QString::number(total));
    painter.end();
    return image;
}
