#pragma once

// The real screens in a real window, driven like a person would: the fake cloud in this process, the real
// QTravexSystem with its own peer server controller on loopback, the QML types and context properties set as
// the main window sets them, and startup.qml in a QQuickView inside a top-level widget that myResizer sizes
// and shows. Controls are found by objectName, clicked and typed into with real input events, and the window
// is grabbed into test-output/<program>/ under the build folder.

#include "core/corefixture.h"

#include "myresizer.h"
#include "qmltyperegistration.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>

// Catches what the screens hand to the system browser, instead of starting one.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

// One window with its own core. Destroy it before the next one is made.
class ScreenWindow
{
public:
    // source: another root than startup.qml (a test host), shown at once at 800 x 600.
    explicit ScreenWindow(int initWaitMs = 200, const QUrl& source = QUrl(),
                          QTravexSystem::Options* custom = nullptr)
        : peerServer(CoreFixture::newPeerServer())
    {
        static bool typesRegistered = false;
        if (!typesRegistered) {
            registerQmlTypes();
            typesRegistered = true;
        }
        QTravexSystem::Options options = custom ? *custom : CoreFixture::options(peerServer.get(), initWaitMs);
        options.peerServer = peerServer.get();
        host.reset(new QWidget());
        host->setObjectName(QStringLiteral("Widget"));
        host->setWindowTitle(QStringLiteral("Trav.ex"));
        system.reset(new QTravexSystem(host.get(), options));
        system->setRootWidget(host.get());
        resizer.reset(new MyResizer(host.get(), 1));

        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QQuickView();
        QWidget* container = QWidget::createWindowContainer(view, host.get());
        container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        container->setFocusPolicy(Qt::StrongFocus);
        view->rootContext()->setContextProperty(QStringLiteral("travex"), system.get());
        view->rootContext()->setContextProperty(QStringLiteral("myResizer"), resizer.get());
        view->rootContext()->setContextProperty(QStringLiteral("widgetHeight"), 540);
        view->rootContext()->setContextProperty(QStringLiteral("widgetWidth"), 400);
        sinceResize.start();
        QObject::connect(view, &QQuickView::widthChanged, [this](int w) {
            sinceResize.restart();
            view->rootContext()->setContextProperty(QStringLiteral("widgetWidth"), w);
        });
        QObject::connect(view, &QQuickView::heightChanged, [this](int h) {
            sinceResize.restart();
            view->rootContext()->setContextProperty(QStringLiteral("widgetHeight"), h);
        });
        QObject::connect(view->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& e : list)
                warnings << e.toString();
        });
        QObject::connect(view->engine(), &QQmlEngine::quit, [this] { quitRequested = true; });
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(source.isEmpty() ? QUrl(QStringLiteral("qrc:/qml/travex/startup.qml")) : source);
        for (const QQmlError& e : view->errors())
            warnings << e.toString();
        layout->addWidget(container);
        host->setMinimumSize(400, 540);
        if (!source.isEmpty()) {
            host->resize(800, 600);
            host->show();
        }
    }

    ~ScreenWindow()
    {
        for (const QString& warning : warnings)
            qWarning("QML: %s", qPrintable(warning));
        // The view and its screens go before the core they bind to, as in the main window.
        host->hide();
        delete view;
        view = nullptr;
        system.reset();
        resizer.reset();
        host.reset();
    }

    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;

    // A test host QML file of this folder.
    static QUrl testQml(const QString& name)
    {
        return QUrl::fromLocalFile(QStringLiteral(TRAVEX_TEST_DATA_DIR "/../widget/screens/qml/") + name);
    }

    QQuickItem* root() const { return view ? view->rootObject() : nullptr; }
    QTravexSession* session() const { return system->getSession(); }

    // The visible item of that objectName anywhere under the root (Loader pages included), else any.
    QQuickItem* find(const QString& name) const
    {
        QQuickItem* any = nullptr;
        QQuickItem* shown = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item || shown)
                return;
            if (item->objectName() == name) {
                if (!any)
                    any = item;
                if (item->isVisible())
                    shown = item;
            }
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        // From the window's content item: menus and tooltips lift themselves above the root screen.
        walk(view ? view->contentItem() : nullptr);
        return shown ? shown : any;
    }

    QObject* findObject(const QString& name) const
    {
        if (QQuickItem* item = find(name))
            return item;
        return root() ? root()->findChild<QObject*>(name) : nullptr;
    }

    // Waits until an item of that name is visible (Loader pages appear asynchronously).
    QQuickItem* waitFor(const QString& name, int timeoutMs = 10000) const
    {
        QQuickItem* item = nullptr;
        (void)QTest::qWaitFor([&] {
            item = find(name);
            return item && item->isVisible() && effectivelyVisible(item);
        }, timeoutMs);
        return item && effectivelyVisible(item) ? item : nullptr;
    }

    bool waitGone(const QString& name, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] {
            QQuickItem* item = find(name);
            return !item || !effectivelyVisible(item);
        }, timeoutMs);
    }

    static bool effectivelyVisible(QQuickItem* item)
    {
        for (QQuickItem* i = item; i; i = i->parentItem())
            if (!i->isVisible() || i->opacity() <= 0.0)
                return false;
        return true;
    }

    QVariant prop(const QString& name, const char* property) const
    {
        QObject* o = findObject(name);
        return o ? QQmlProperty::read(o, QString::fromLatin1(property)) : QVariant();
    }

    QString text(const QString& name) const { return prop(name, "text").toString(); }

    bool setProp(const QString& name, const char* property, const QVariant& value) const
    {
        QObject* o = findObject(name);
        return o && QQmlProperty::write(o, QString::fromLatin1(property), value);
    }

    // Waits for the window to be shown and the item to be visible and on screen, then clicks its centre.
    bool click(const QString& name, Qt::MouseButton button = Qt::LeftButton)
    {
        QQuickItem* item = waitFor(name);
        if (!item || !waitExposed() || !waitOnScreen(item))
            return false;
        return clickItem(item, button);
    }

    // Waits until the item's centre lies inside the window (slides and other moves have ended).
    bool waitOnScreen(QQuickItem* item, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] {
            const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            return c.x() >= 0 && c.y() >= 0 && c.x() < view->width() && c.y() < view->height();
        }, timeoutMs);
    }

    // The item's centre once layout has caught up: a change just made (a message shown above a button) moves
    // items only when the window next polishes, and a click sent before that lands where the item was.
    QPointF settledCentre(QQuickItem* item)
    {
        const auto centre = [item] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
        QPointF previous = centre();
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(20);
            const QPointF now = centre();
            if (now == previous)
                break;
            previous = now;
        }
        return previous;
    }

    bool clickItem(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint point = settledCentre(item).toPoint();
        if (point.x() < 0 || point.y() < 0 || point.x() >= view->width() || point.y() >= view->height())
            return false;
        QTest::mouseMove(view, point);
        QTest::mouseClick(view, button, Qt::NoModifier, point);
        return true;
    }

    // Gives the field the focus by a click, then types the text as key presses.
    bool type(const QString& name, const QString& text, bool clearFirst = true)
    {
        QQuickItem* item = waitFor(name);
        if (!item || !waitExposed() || !waitOnScreen(item))
            return false;
        if (clearFirst)
            QQmlProperty::write(item, QStringLiteral("text"), QString());
        if (!clickItem(item))
            return false;
        if (!QTest::qWaitFor([&] { return item->hasActiveFocus(); }, 2000))
            return false;
        for (const QChar c : text)
            QTest::keyClick(view, c.toLatin1());
        return true;
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view, key, modifiers);
    }

    // Shown, exposed, and its size settled: the X server takes a moment to apply a new geometry, and input
    // sent before that goes astray.
    bool waitExposed(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] {
            return host->isVisible() && view->isExposed() && sinceResize.elapsed() > 250 && root() &&
                   root()->width() == view->width() && root()->height() == view->height();
        }, timeoutMs);
    }

    bool waitScreen(const QString& screen, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return root() && root()->property("screen").toString() == screen; },
                               timeoutMs);
    }

    // The window as it is now, saved as <folder>/<name>.png; the path, or "" when nothing could be grabbed.
    QString grab(const QString& name)
    {
        if (!waitExposed())
            return QString();
        // Let animations and image loads settle a little.
        QTest::qWait(120);
        const QImage image = view->grabWindow();
        if (image.isNull())
            return QString();
        QDir().mkpath(outputDir());
        const QString path = outputDir() + QLatin1Char('/') + name + QStringLiteral(".png");
        return image.save(path) ? path : QString();
    }

    static QString outputDir()
    {
        const QByteArray chosen = qgetenv("TRAVEX_SCREEN_OUTPUT");
        if (!chosen.isEmpty())
            return QString::fromLocal8Bit(chosen);
        return QStringLiteral(TRAVEX_BINARY_DIR "/test-output/") +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }

    // Logs in through the login screen.
    bool loginThroughScreen(const QString& login, const QString& password, bool remember = false)
    {
        if (!waitFor(QStringLiteral("loginEmail")))
            return false;
        setProp(QStringLiteral("loginRememberMe"), "checked", remember);
        return type(QStringLiteral("loginEmail"), login) && type(QStringLiteral("loginPassword"), password) &&
               click(QStringLiteral("loginButton"));
    }

    // Logs the seeded user in with "remember me" and waits for the core to be ready, so later windows of the
    // test restore that session into the main screen.
    bool logInSeededUserRemembered()
    {
        QSignalSpy ready(system.get(), &QTravexSystem::systemInitReady);
        return loginThroughScreen(QString::fromLatin1(CoreFixture::kLogin), QString::fromLatin1(CoreFixture::kPassword), true) &&
               (ready.wait(15000) || ready.count() == 1);
    }

    std::unique_ptr<PeerServerController> peerServer;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<QTravexSystem> system;
    std::unique_ptr<MyResizer> resizer;
    QQuickView* view = nullptr;
    QStringList warnings;
    bool quitRequested = false;
    QElapsedTimer sinceResize;
};

// Keeps the X display the test script chose: testenv::isolate() would point Qt at the offscreen platform.
#define TRAVEX_SCREENS_MAIN(TestObject)                                                     \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");                             \
        testenv::isolate();                                                                 \
        if (!platform.isEmpty() && !qgetenv("DISPLAY").isEmpty())                           \
            qputenv("QT_QPA_PLATFORM", platform);                                           \
        QApplication app(argc, argv);                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                            \
        TestObject tc;                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                               \
    }
