#pragma once

// The main screen in a real window over the real core, logged in against the fake cloud of this process:
// finds controls by objectName, clicks them with real mouse events and keeps grabs of the window.

#include "core/corefixture.h"
#include "myresizer.h"
#include "qmltyperegistration.h"
#include "travexutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

class MainScreenFixture
{
public:
    CoreFixture cloud;
    std::unique_ptr<PeerServerController> peer;
    std::unique_ptr<QTravexSystem> system;
    QWidget resizerWindow;
    std::unique_ptr<MyResizer> resizer;
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
    // Runs on the screens' engine before the first screen loads (a network factory must be set by then).
    std::function<void(QQmlEngine&)> prepareEngine;


    // Where grabs go: the build folder's test output, one folder per test program.
    static QString grabFolder()
    {
        const QString folder = QStringLiteral(TRAVEX_BINARY_DIR "/test-output/") +
                               QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral("/");
        QDir().mkpath(folder);
        return folder;
    }

    // Before login: files of a workgroup folder, so the file table has rows.
    static bool putFile(const QString& relative, const QByteArray& content)
    {
        const QString path = travexFolderPath() + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

    bool start() { return cloud.start() && startLoggedIn(); }

    // For a test that prepares the fake cloud between its start and the login.
    bool startLoggedIn()
    {
        peer = CoreFixture::newPeerServer();
        system.reset(new QTravexSystem(nullptr, CoreFixture::options(peer.get())));
        if (!CoreFixture::login(*system))
            return false;
        static bool registered = false;
        if (!registered) {
            registerQmlTypes();
            registered = true;
        }
        resizer.reset(new MyResizer(&resizerWindow, 1));
        view.reset(new QQuickView());
        if (prepareEngine)
            prepareEngine(*view->engine());
        QObject::connect(view->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            // Pictures are looked at in the grabs; every other warning is a fault of a screen.
            for (const QQmlError& e : list)
                if (!e.description().contains(QStringLiteral("QML Image: Cannot open")))
                    warnings << e.toString();
        });
        view->rootContext()->setContextProperty(QStringLiteral("travex"), system.get());
        view->rootContext()->setContextProperty(QStringLiteral("myResizer"), resizer.get());
        view->rootContext()->setContextProperty(QStringLiteral("widgetWidth"), 1100);
        view->rootContext()->setContextProperty(QStringLiteral("widgetHeight"), 650);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(1100, 650);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/travex/main/MainScreen.qml")));
        if (view->status() != QQuickView::Ready) {
            for (const QQmlError& e : view->errors())
                qWarning() << e.toString();
            return false;
        }
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    void stop()
    {
        view.reset();
        system.reset();
        peer.reset();
        resizer.reset();
    }

    QQuickItem* root() const { return view ? view->rootObject() : nullptr; }

    // The first item with this objectName below the given one (the root by default), visible or not.
    QQuickItem* find(const QString& name, QQuickItem* under = nullptr) const
    {
        QQuickItem* start = under ? under : root();
        if (!start)
            return nullptr;
        if (start->objectName() == name)
            return start;
        for (QQuickItem* child : start->childItems())
            if (QQuickItem* hit = find(name, child))
                return hit;
        return nullptr;
    }

    // The first item with this objectName that is shown (it and all its parents visible).
    QQuickItem* findShown(const QString& name, QQuickItem* under = nullptr) const
    {
        QQuickItem* start = under ? under : root();
        if (!start || !start->isVisible())
            return nullptr;
        if (start->objectName() == name)
            return start;
        for (QQuickItem* child : start->childItems())
            if (QQuickItem* hit = findShown(name, child))
                return hit;
        return nullptr;
    }

    // Waits for a shown item with this objectName.
    QQuickItem* waitFind(const QString& name, int timeoutMs = 5000) const
    {
        QQuickItem* item = nullptr;
        QElapsedTimer clock;
        clock.start();
        while ((item = findShown(name)) == nullptr && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        return item;
    }

    static bool shown(QQuickItem* item)
    {
        for (QQuickItem* i = item; i; i = i->parentItem())
            if (!i->isVisible())
                return false;
        return item != nullptr;
    }

    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view.get(), button, Qt::NoModifier, centre(item));
        QTest::qWait(30);
    }
    void doubleClick(QQuickItem* item)
    {
        QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre(item));
        QTest::qWait(30);
    }
    // Types the text into the item that has the focus, one key event per character.
    void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
        QTest::qWait(20);
    }
    void hover(QQuickItem* item)
    {
        QTest::mouseMove(view.get(), centre(item));
        QTest::qWait(30);
    }

    // Calls a function of the main screen (or of another item) from the test.
    QVariant call(const char* function, const QVariantList& args = {}, QQuickItem* on = nullptr)
    {
        QVariant result;
        QGenericArgument a[4];
        QList<QVariant> copy = args;
        for (int i = 0; i < copy.size() && i < 4; ++i)
            a[i] = Q_ARG(QVariant, copy[i]);
        QMetaObject::invokeMethod(on ? on : root(), function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]);
        return result;
    }

    bool grab(const QString& name)
    {
        QTest::qWait(60);
        QImage image = view->grabWindow();
        // The software scene graph may refuse a grab of a window it has not rendered lately; the X server's
        // copy of the window is the same picture.
        if (image.isNull() && view->screen())
            image = view->screen()->grabWindow(view->winId()).toImage();
        const bool saved = image.save(grabFolder() + name + QStringLiteral(".png"));
        if (!saved)
            qWarning() << "grab" << name << "not saved; image null:" << image.isNull();
        return saved;
    }
};
