#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

// Where the unread total is shown beside the window. The desktop this was designed for draws an overlay
// icon on the taskbar button; Linux desktops have no common counterpart, so the Linux badge puts the count
// in front of the window title.
class ITaskbarBadge
{
public:
    virtual ~ITaskbarBadge() = default;
    // The total changed and is at least 1; image is the drawn badge.
    virtual void setOverlay(const QImage& image, int total) = 0;
    // The total fell below 1.
    virtual void clearOverlay() = 0;
    // The window's own title changed (the badge may decorate it).
    virtual void titleChanged(const QString& title) = 0;
};

// The Linux badge: "(5) Trav.ex - ada@example.com" while 5 items are unread, the plain title otherwise.
class WindowTitleBadge : public ITaskbarBadge
{
public:
    explicit WindowTitleBadge(QWidget* window);

    void setOverlay(const QImage& image, int total) override;
    void clearOverlay() override;
    void titleChanged(const QString& title) override;

    static QString decoratedTitle(const QString& title, int total);

private:
    void apply();

    QPointer<QWidget> window;
    QString title;
    int total = 0;
};
