#include "widget.h"

#include "log/logger.h"
#include "myresizer.h"
#include "qmltyperegistration.h"
#include "scenegraphbackend.h"
#include "travexutils.h"
#include "trayhints.h"
#include "widgetform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QHideEvent>
#include <QIcon>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>

namespace {

const char kOnlineIcon[] = ":/qml/travex/images/travex_icon.ico";
const char kOfflineIcon[] = ":/qml/travex/images/travex_icon_offline.png";
const char kBadgeBackground[] = ":/qml/travex/images/notification_circle.png";
const int kBalloonMs = 10000;

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// The scene graph backend must be settled before the first Qt Quick window exists.
QQuickView* newQuickView()
{
    chooseSceneGraphBackend();
    return new QQuickView();
}

}  // namespace

Widget::Options::Options() = default;

Widget::Widget(QWidget* parent) : Widget(Options(), parent)
{
}

Widget::Widget(const Options& opts, QWidget* parent)
    : QFrame(parent),
      ui(new Ui_Widget),
      view(newQuickView()),
      core(new QTravexSystem(this, opts.core)),
      resizer(new MyResizer(this)),
      options(opts)
{
    ui->setupUi(this);
    core->setRootWidget(this);
    connect(core, &QTravexSystem::setAppTitle, this, &Widget::onSetAppTitle);
    connect(core, &QTravexSystem::travexNotificationChanged, this, &Widget::onTravexNotificationChanged);
    registerQmlTypes();

    buildTray();
    connect(tray, &QSystemTrayIcon::activated, this, &Widget::onMenuRequested);

    QSettings settings;
    remainingHints = takeTrayHideHints(settings);

    QWidget* container = QWidget::createWindowContainer(view, this);
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    container->setFocusPolicy(Qt::StrongFocus);
    view->rootContext()->setContextProperty(QStringLiteral("travex"), core);
    view->rootContext()->setContextProperty(QStringLiteral("myResizer"), resizer);
    // Screens bind to these from their first line: they must not be undefined until the first resize.
    view->rootContext()->setContextProperty(QStringLiteral("widgetHeight"), height());
    view->rootContext()->setContextProperty(QStringLiteral("widgetWidth"), width());
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    loadStartupScreen(opts.startupSource);
    ui->verticalLayout->addWidget(container);

    const QIcon icon(QString::fromLatin1(kOnlineIcon));
    tray->setIcon(icon);
    setWindowIcon(icon);
    connect(view->engine(), &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit);

    setMinimumSize(400, 540);
    // Keys typed into the window go to the screens (the view's own window), not to the frame around them.
    setFocusProxy(container);
    setFocus();
}

Widget::~Widget()
{
    delete ui;
    // The container holds the view by a guarded pointer; the view (engine and screens) goes before the core
    // its screens bind to.
    delete view;
    view = nullptr;
    delete core;
    delete resizer;
}

void Widget::loadStartupScreen(const QUrl& source)
{
    view->setSource(source);
    loaded = view->status() == QQuickView::Ready && view->rootObject() != nullptr;
    if (loaded)
        return;
    ILog* errors = LogRegistry::GetLogger("errors");
    errors->Error("The first screen could not be loaded: " + source.toString().toStdString());
    for (const QQmlError& error : view->errors())
        errors->Error("QML: " + error.toString().toStdString());
}

void Widget::buildTray()
{
    hideShow = new QAction(tr("&Hide Trav.ex"), this);
    connect(hideShow, &QAction::triggered, this, &Widget::toggleVisibility);
    homeFolder = new QAction(tr("&Home Folder"), this);
    connect(homeFolder, &QAction::triggered, this, &Widget::onShowTravexFolder);
    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, &QAction::triggered, this, &Widget::closeApp);

    trayMenu = new QMenu(this);
    trayMenu->addAction(hideShow);
    trayMenu->addAction(homeFolder);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);

    tray = new QSystemTrayIcon(this);
    tray->setContextMenu(trayMenu);
}

bool Widget::canHideToTray() const
{
    if (!tray->isVisible())
        return false;
    return options.trayAvailable ? options.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

// ------------------------------------------------------------------------------------------- slots

void Widget::showMessage(QString title, QString msg)
{
    qDebug() << "SHOW MESSAGE";
    tray->showMessage(title, msg, QSystemTrayIcon::Information, kBalloonMs);
}

void Widget::closeApp()
{
    QCoreApplication::quit();
}

void Widget::onShowTray(bool value)
{
    tray->setVisible(value);
    if (value && !canHideToTray() && !noTrayLogged) {
        noTrayLogged = true;
        travexLog()->Info("No system tray is available: closing the window ends Trav.ex");
    }
}

void Widget::onOnlineStatusChanged(bool value)
{
    tray->setIcon(QIcon(QString::fromLatin1(value ? kOnlineIcon : kOfflineIcon)));
    tray->setToolTip(QStringLiteral("Trav.ex is ") + (value ? QStringLiteral("online") : QStringLiteral("offline")));
}

void Widget::onShowTravexFolder()
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(travexFolderPath())))
        travexLog()->Warn("The file manager could not open " + travexFolderPath().toStdString());
}

void Widget::toggleVisibility()
{
    if (isVisible() && !isMinimized())
        hideToTray();
    else
        showNormal();
}

void Widget::hideToTray()
{
    hide();
    // One balloon per hide, as long as this start has hints left.
    if (remainingHints > 0) {
        --remainingHints;
        tray->showMessage(tr("Looking for Trav.ex?"),
                          tr("Trav.ex is still running in a background sharing files with your groups. If you "
                             "wish to close it, right-click this icon and select 'Quit'"),
                          QSystemTrayIcon::Information, kBalloonMs);
    }
}

void Widget::onTravexNotificationChanged(int source, int count)
{
    QApplication::alert(this, 2000);
    const int total = counters.apply(source, count);
    if (!badge) {
        badge = options.makeBadge ? options.makeBadge(this) : std::unique_ptr<ITaskbarBadge>(new WindowTitleBadge(this));
        badge->titleChanged(appTitle.isEmpty() ? windowTitle() : appTitle);
    }
    if (total >= 1)
        badge->setOverlay(drawBadgeImage(QImage(QString::fromLatin1(kBadgeBackground)), total), total);
    else
        badge->clearOverlay();
}

void Widget::onSetAppTitle(QString title)
{
    appTitle = title;
    if (badge)
        badge->titleChanged(title);
    else
        setWindowTitle(title);
}

void Widget::onMenuRequested(QSystemTrayIcon::ActivationReason a)
{
    qDebug() << "Menu requested";
    if (a == QSystemTrayIcon::Trigger)
        toggleVisibility();
}

void Widget::showMinimized()
{
    setHideShowText(false);
    QFrame::showMinimized();
}

void Widget::showNormal()
{
    setHideShowText(true);
    QFrame::showNormal();
}

void Widget::hide()
{
    setHideShowText(false);
    QFrame::hide();
}

// ---------------------------------------------------------------------------------------- events

void Widget::closeEvent(QCloseEvent* event)
{
    if (canHideToTray()) {
        // A minimised window hides too: closing never brings the window back.
        hideToTray();
        event->ignore();
        return;
    }
    if (tray->isVisible())
        travexLog()->Info("Closing the window ends Trav.ex: no system tray to hide it in");
    QFrame::closeEvent(event);
}

void Widget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        window()->activateWindow();
    if (event->type() == QEvent::WindowStateChange)
        syncHideShowEntry();
    QFrame::changeEvent(event);
}

void Widget::resizeEvent(QResizeEvent* event)
{
    view->rootContext()->setContextProperty(QStringLiteral("widgetHeight"), event->size().height());
    view->rootContext()->setContextProperty(QStringLiteral("widgetWidth"), event->size().width());
    QFrame::resizeEvent(event);
}

void Widget::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    syncHideShowEntry();
}

void Widget::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    syncHideShowEntry();
}

void Widget::syncHideShowEntry()
{
    setHideShowText(isVisible() && !isMinimized());
}

void Widget::setHideShowText(bool windowShown)
{
    if (hideShow)
        hideShow->setText(windowShown ? tr("&Hide Trav.ex") : tr("&Show Trav.ex"));
}
