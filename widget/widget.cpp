#include "widget.h"

#include "myresizer.h"
#include "widgetform.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QResizeEvent>
#include <QUrl>

Widget::Widget(QWidget* parent)
    : QFrame(parent)
    , ui(new Ui_Widget)
    , view(new QQuickView())
    , resizer(new MyResizer(this))
{
    ui->setupUi(this);

    QWidget* container = QWidget::createWindowContainer(view, this);
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    container->setFocusPolicy(Qt::StrongFocus);
    view->rootContext()->setContextProperty(QStringLiteral("myResizer"), resizer);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/qml/travex/startup.qml")));
    ui->verticalLayout->addWidget(container);

    connect(view->engine(), &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit);

    setMinimumSize(400, 540);
    setFocus();
}

Widget::~Widget()
{
    delete ui;
    // The container owns the view; the view goes first, so no screen outlives what it binds to.
    delete view;
    delete resizer;
}

void Widget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        window()->activateWindow();
    QFrame::changeEvent(event);
}

void Widget::resizeEvent(QResizeEvent* event)
{
    view->rootContext()->setContextProperty(QStringLiteral("widgetHeight"), event->size().height());
    view->rootContext()->setContextProperty(QStringLiteral("widgetWidth"), event->size().width());
    QFrame::resizeEvent(event);
}
