/*
 * Positions and reveals the window it is given. resize centres the window on the primary screen at
 * zero opacity, then the timer adds 0.05 opacity every fadeStepMs until it reaches 1.0, which is
 * about 20 steps or half a second at the default 25 ms. The other slots pass straight to the
 * window.
 */
#include "myresizer.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

MyResizer::MyResizer(QWidget* window, int fadeStepMs) : window(window), fadeStepMs(fadeStepMs)
{
    connect(&timer, &QTimer::timeout, this, &MyResizer::increaseOpacity);
}

void MyResizer::resize(int width, int height)
{
    // Stopping a fade already running makes a repeated resize start again from zero.
    timer.stop();
    window->setWindowOpacity(0.0);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen != nullptr ? screen->size() : QSize(width, height);
    window->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    timer.start(fadeStepMs);
}

void MyResizer::fullScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr)
        window->setGeometry(QRect(QPoint(0, 0), screen->size()));
}

void MyResizer::setMinimumWidth(int width)
{
    window->setMinimumWidth(width);
}

void MyResizer::setMinimumHeight(int height)
{
    window->setMinimumHeight(height);
}

void MyResizer::show()
{
    window->show();
}

void MyResizer::increaseOpacity()
{
    if (window->windowOpacity() < 1.0)
        window->setWindowOpacity(window->windowOpacity() + 0.05);
    else
        timer.stop();
}
