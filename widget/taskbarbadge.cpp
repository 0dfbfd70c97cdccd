#include "taskbarbadge.h"

WindowTitleBadge::WindowTitleBadge(QWidget* window) : window(window), title(window ? window->windowTitle() : QString())
{
}

void WindowTitleBadge::setOverlay(const QImage&, int value)
{
    total = value;
    apply();
}

void WindowTitleBadge::clearOverlay()
{
    total = 0;
    apply();
}

void WindowTitleBadge::titleChanged(const QString& value)
{
    title = value;
    apply();
}

QString WindowTitleBadge::decoratedTitle(const QString& title, int total)
{
    if (total < 1)
        return title;
    return QStringLiteral("(%1) %2").arg(total).arg(title);
}

void WindowTitleBadge::apply()
{
    if (window)
        window->setWindowTitle(decoratedTitle(title, total));
}
