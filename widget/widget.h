#pragma once

#include <QFrame>

class MyResizer;
class QQuickView;
class QResizeEvent;
class Ui_Widget;

// The one top-level window: hosts the QML screens in a QQuickView and publishes the resizer to them.
class Widget : public QFrame
{
    Q_OBJECT

public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui_Widget* ui;
    QQuickView* view;
    MyResizer* resizer;
};
