#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

// Window geometry for the QML screens ("myResizer"): centring on the primary screen with a short fade-in.
class MyResizer : public QObject
{
    Q_OBJECT

public:
    // The window is not owned; the resizer must not outlive it.
    explicit MyResizer(QWidget* window, int fadeStepMs = 25);

public Q_SLOTS:
    void resize(int width, int height);
    void fullScreen();
    void setMinimumWidth(int width);
    void setMinimumHeight(int height);
    void show();
    void increaseOpacity();

private:
    QWidget* window;
    QTimer timer;
    int fadeStepMs;
};
