#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

// The two unread counters behind the badge: source 1 counts timeline messages (negative counts come from
// reading a group), source 2 other notifications (0 clears it); any other source clears both.
class UnreadCounters
{
public:
    // Applies one change and returns the new total.
    int apply(int source, int count);
    int total() const { return timeline + notifications; }

private:
    int notifications = 0;  // source 2
    int timeline = 0;       // source 1
};

// Where the total's text starts on a badge of this size: left of the centre by 4 pixels for one digit and
// by 7 for more, 4 pixels below the centre (the text's base line).
QPoint badgeTextOrigin(const QSize& size, int total);

// The badge image: the background with the total written on it in bold white. A null background gives a
// transparent 32 x 32 image, so a missing resource still shows the number.
QImage drawBadgeImage(const QImage& background, int total);
