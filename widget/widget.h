#pragma once

#include "qtravexsystem.h"
#include "taskbarbadge.h"
#include "unreadbadge.h"

#include <QFrame>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <memory>

class MyResizer;
class QAction;
class QCloseEvent;
class QHideEvent;
class QMenu;
class QQuickView;
class QResizeEvent;
class QShowEvent;
class Ui_Widget;

// The one top-level window: hosts the QML screens in a QQuickView, owns the core, keeps the tray icon with
// its menu and balloons and the unread badge.
class Widget : public QFrame
{
    Q_OBJECT

public:
    // Everything that differs between an installation and a test.
    struct Options
    {
        QTravexSystem::Options core;
        QUrl startupSource = QUrl(QStringLiteral("qrc:/qml/travex/startup.qml"));
        // Whether hiding to the tray leaves a way back; the desktop's answer unless a test says otherwise.
        std::function<bool()> trayAvailable;
        // Makes the unread badge on first use; null: the window-title badge.
        std::function<std::unique_ptr<ITaskbarBadge>(QWidget* window)> makeBadge;
        Options();
    };

    explicit Widget(QWidget* parent = nullptr);
    explicit Widget(const Options& options, QWidget* parent = nullptr);
    ~Widget() override;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    QTravexSystem* system() const { return core; }
    QQuickView* quickView() const { return view; }
    MyResizer* myResizer() const { return resizer; }
    QSystemTrayIcon* trayIcon() const { return tray; }
    QAction* hideShowAction() const { return hideShow; }
    // False when the first screen could not be loaded (its errors are logged).
    bool startupLoaded() const { return loaded; }
    unsigned remainingHideHints() const { return remainingHints; }
    int unreadTotal() const { return counters.total(); }

public Q_SLOTS:
    void showMessage(QString title, QString msg);
    void closeApp();
    void onShowTray(bool value);
    void onOnlineStatusChanged(bool value);
    void onShowTravexFolder();
    void toggleVisibility();
    void onTravexNotificationChanged(int source, int count);
    void onSetAppTitle(QString title);
    void onMenuRequested(QSystemTrayIcon::ActivationReason a);
    void showMinimized();
    void showNormal();
    void hide();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildTray();
    void loadStartupScreen(const QUrl& source);
    void hideToTray();
    bool canHideToTray() const;
    // Entry 1 of the tray menu follows the window's real state, whoever changed it.
    void syncHideShowEntry();
    void setHideShowText(bool windowShown);

    Ui_Widget* ui;
    QQuickView* view;
    QAction* hideShow = nullptr;
    QAction* homeFolder = nullptr;
    QAction* quitAction = nullptr;
    QSystemTrayIcon* tray = nullptr;
    QMenu* trayMenu = nullptr;
    QTravexSystem* core;
    MyResizer* resizer;
    UnreadCounters counters;
    unsigned remainingHints = 0;
    std::unique_ptr<ITaskbarBadge> badge;
    QString appTitle;
    bool loaded = false;
    bool noTrayLogged = false;
    Options options;
};
