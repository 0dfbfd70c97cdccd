// The main window in a real X server: construction with the core, the tray menu and closing, the hints, the
// unread badge and the resizer.
#include "core/corefixture.h"

#include "logcapture.h"
#include "myresizer.h"
#include "taskbarbadge.h"
#include "trayhints.h"
#include "unreadbadge.h"
#include "widget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Records what the window hands to its badge.
struct BadgeRecord
{
    // total stays -1 until the window first calls the badge.
    int total = -1;
    bool cleared = false;
    QImage image;
};

// Writes into a BadgeRecord owned by the test, which must outlive the badge. In badgeCounts the
// record is declared before the Widget, so the Widget and its badge are destroyed first.
class RecordingBadge : public ITaskbarBadge
{
public:
    explicit RecordingBadge(BadgeRecord* record) : record(record) {}
    void setOverlay(const QImage& image, int total) override
    {
        record->total = total;
        record->cleared = false;
        record->image = image;
    }
    void clearOverlay() override
    {
        // Clearing also sets total to 0, so record.total equals the expected total in the rows
        // that clear.
        record->total = 0;
        record->cleared = true;
    }
    void titleChanged(const QString&) override {}

private:
    BadgeRecord* record;
};

// The leftmost column holding a light pixel (the text) on a dark red badge; -1 when none.
int leftmostTextColumn(const QImage& image)
{
    // Scans columns left to right, each from top to bottom, and returns the first pixel whose
    // green exceeds 128. On the 0xa0/0x10/0x10 background green is 16, so only light text pixels
    // count.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGreen(image.pixel(x, y)) > 128)
                return x;
        }
    }
    return -1;
}

}  // namespace

class TestWidget : public QObject
{
    Q_OBJECT

    CoreFixture fx;
    std::unique_ptr<PeerServerController> psc;
    QTemporaryDir qmlDir;

    Widget::Options options(bool trayAvailable = false)
    {
        Widget::Options o;
        o.core = CoreFixture::options(psc.get());
        // The flag is captured by value, so each Widget gets a fixed answer about the system tray,
        // independent of the test machine.
        o.trayAvailable = [trayAvailable]() { return trayAvailable; };
        return o;
    }

    QString writeQml(const QString& name, const QByteArray& text)
    {
        const QString path = qmlDir.filePath(name);
        QFile file(path);
        // An empty path signals that the file could not be written.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            return QString();
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(fx.start());
        QVERIFY(qmlDir.isValid());
        // Without this, QApplication would quit its event loop when a test closes or hides its
        // last window.
        QApplication::setQuitOnLastWindowClosed(false);
        psc = CoreFixture::newPeerServer();
    }

    void cleanupTestCase() { psc.reset(); }

    // The screens see the core, the resizer and the window size from their first binding on; the built-in
    // first screen loads; the tray appears with the first log-in.
    void constructionPublishesTheCoreToTheScreens()
    {
        {
            // The built-in screen is checked in its own scope, so that window is gone before the
            // probe window is built.
            Widget builtIn(options());
            QVERIFY(builtIn.startupLoaded());
        }

        // Each property is bound to a context property when the item is created. An Int type in
        // the checks below shows that the size was already set at the first binding, not filled in
        // later.
        const QString qml = writeQml(QStringLiteral("probe.qml"),
                                     "import QtQuick 2.15\n"
                                     "Item {\n"
                                     "    property var seenHeight: widgetHeight\n"
                                     "    property var seenWidth: widgetWidth\n"
                                     "    property var seenCore: travex\n"
                                     "    property var seenResizer: myResizer\n"
                                     "}\n");
        Widget::Options o = options();
        o.startupSource = QUrl::fromLocalFile(qml);
        Widget w(o);
        QVERIFY(w.startupLoaded());
        QQuickItem* root = w.quickView()->rootObject();
        QVERIFY(root);
        QCOMPARE(root->property("seenHeight").userType(), int(QMetaType::Int));
        QCOMPARE(root->property("seenWidth").userType(), int(QMetaType::Int));
        QCOMPARE(root->property("seenCore").value<QObject*>(), static_cast<QObject*>(w.system()));
        QCOMPARE(root->property("seenResizer").value<QObject*>(), static_cast<QObject*>(w.myResizer()));
        QCOMPARE(w.minimumSize(), QSize(400, 540));
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(!w.trayIcon()->icon().isNull());
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Hide Trav.ex"));
        // The tray icon stays hidden until a log-in.
        QVERIFY(!w.trayIcon()->isVisible());

        w.resize(640, 600);
        w.show();
        // Waits, because the published width may follow the resize and show only later.
        QTRY_COMPARE(w.quickView()->rootContext()->contextProperty(QStringLiteral("widgetWidth")).toInt(), 640);

        QVERIFY(CoreFixture::login(*w.system()));
        QVERIFY(w.trayIcon()->isVisible());
        QCOMPARE(w.windowTitle(), QStringLiteral("Trav.ex - ") + QLatin1String(CoreFixture::kLogin));

        w.onOnlineStatusChanged(false);
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Trav.ex is offline"));
        w.onOnlineStatusChanged(true);
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Trav.ex is online"));
    }

    // The icons are drawn at build time into the resources the window names.
    void theShellIconsAreInTheResources()
    {
        for (const char* path : {":/qml/travex/images/travex_icon.ico", ":/qml/travex/images/travex_icon_offline.png",
                                 ":/qml/travex/images/notification_circle.png"}) {
            const QImage image{QString::fromLatin1(path)};
            QVERIFY2(!image.isNull(), path);
            QVERIFY2(image.width() >= 16 && image.width() == image.height(), path);
        }
    }

    // Typing into the window before any click reaches the log-in form: the window's keyboard focus is the
    // screens' own window, and the form's e-mail field has the focus there.
    void keysTypedBeforeAnyClickReachTheLoginForm()
    {
        // Clears what earlier tests stored in the settings before the first screen is built.
        QSettings().clear();
        Widget w(options());
        QVERIFY(w.startupLoaded());
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // What a window manager does with a window that appears (Xvfb has none).
        w.activateWindow();
        QTRY_COMPARE(QGuiApplication::focusWindow(), static_cast<QWindow*>(w.quickView()));
        QObject* email = w.quickView()->rootObject()->findChild<QObject*>(QStringLiteral("loginEmailInput"));
        QVERIFY(email);
        QTRY_VERIFY(email->property("activeFocus").toBool());
        // Keys go to whatever window has focus, not to the widget, so the test proves that focus
        // reached the Quick view.
        for (const char c : {'a', 'd', 'a'})
            QTest::keyClick(QGuiApplication::focusWindow(), c);
        QTRY_COMPARE(email->property("text").toString(), QStringLiteral("ada"));
    }

    void aBrokenFirstScreenIsReported()
    {
        const QString qml = writeQml(QStringLiteral("broken.qml"), "import QtQuick 2.15\nItem { not qml\n");
        Widget::Options o = options();
        o.startupSource = QUrl::fromLocalFile(qml);
        LogCapture& errors = LogCapture::Of("errors");
        // Cleared first, so errors from earlier tests cannot satisfy the checks below.
        errors.Clear();
        Widget w(o);
        QVERIFY(!w.startupLoaded());
        QVERIFY(errors.Contains("The first screen could not be loaded"));
        QVERIFY(errors.Contains("broken.qml:2"));
    }

    void badgeCounts_data()
    {
        // Each QPoint is used as a pair: x is the source, y the count passed to
        // onTravexNotificationChanged.
        QTest::addColumn<QList<QPoint>>("changes");  // (source, count)
        QTest::addColumn<int>("total");
        QTest::newRow("timeline") << QList<QPoint>{{1, 3}} << 3;
        QTest::newRow("both sources add up") << QList<QPoint>{{1, 3}, {2, 2}} << 5;
        QTest::newRow("0 from source 2 clears its counter") << QList<QPoint>{{1, 3}, {2, 2}, {2, 0}} << 3;
        // -3 from source 1 comes off its counter: 3 - 3 for the timeline plus 2 from source 2
        // gives 2.
        QTest::newRow("reading a group lowers the timeline") << QList<QPoint>{{1, 3}, {2, 2}, {1, -3}} << 2;
        // Source 7 is neither 1 nor 2, yet it resets both counters, so its 4 is not counted
        // either.
        QTest::newRow("another source clears both") << QList<QPoint>{{1, 3}, {2, 2}, {7, 4}} << 0;
    }

    void badgeCounts()
    {
        QFETCH(QList<QPoint>, changes);
        QFETCH(int, total);
        BadgeRecord record;
        Widget::Options o = options();
        // The factory replaces the real taskbar badge with one that records each call.
        o.makeBadge = [&record](QWidget*) { return std::unique_ptr<ITaskbarBadge>(new RecordingBadge(&record)); };
        Widget w(o);
        for (const QPoint& change : changes)
            w.onTravexNotificationChanged(change.x(), change.y());
        QCOMPARE(w.unreadTotal(), total);
        QCOMPARE(record.total, total);
        // The badge is cleared exactly when the total falls below 1. Otherwise it got a non-empty
        // image with the total.
        QCOMPARE(record.cleared, total < 1);
        if (total >= 1)
            QVERIFY(!record.image.isNull());
    }

    // The title names the user only while somebody is logged in: the product's name before the first log-in
    // and again after a log-out.
    void theTitleNamesTheUserOnlyWhileLoggedIn()
    {
        Widget w(options());
        QCOMPARE(w.windowTitle(), QStringLiteral("Trav.ex"));
        QVERIFY(CoreFixture::login(*w.system()));
        QCOMPARE(w.windowTitle(), QStringLiteral("Trav.ex - ") + QLatin1String(CoreFixture::kLogin));
        w.system()->getSession()->logout();
        // Waits, since the title may change only after the log-out has finished.
        QTRY_COMPARE(w.windowTitle(), QStringLiteral("Trav.ex"));
    }

    // On Linux the count stands in front of the window title.
    void theCountShowsInTheWindowTitle()
    {
        Widget w(options());
        w.onSetAppTitle(QStringLiteral("Trav.ex"));
        w.onTravexNotificationChanged(1, 3);
        w.onTravexNotificationChanged(2, 2);
        // The two sources add up: 3 + 2 gives "(5) " in front of the title.
        QCOMPARE(w.windowTitle(), QStringLiteral("(5) Trav.ex"));
        w.onSetAppTitle(QStringLiteral("Trav.ex - ada"));
        // A new title keeps the current count in front of it.
        QCOMPARE(w.windowTitle(), QStringLiteral("(5) Trav.ex - ada"));
        // As in the "another source clears both" row, source 3 resets the count, and the prefix
        // goes away.
        w.onTravexNotificationChanged(3, 0);
        QCOMPARE(w.windowTitle(), QStringLiteral("Trav.ex - ada"));
    }

    void badgeTextPosition_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("total");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("one digit") << QSize(32, 32) << 5 << QPoint(12, 20);
        QTest::newRow("nine") << QSize(32, 32) << 9 << QPoint(12, 20);
        // From two digits on, the text starts 3 pixels further left than for one digit (9 instead
        // of 12). Three digits use the same origin.
        QTest::newRow("two digits") << QSize(32, 32) << 10 << QPoint(9, 20);
        QTest::newRow("three digits") << QSize(32, 32) << 123 << QPoint(9, 20);
        QTest::newRow("odd size") << QSize(25, 19) << 7 << QPoint(8, 13);
    }

    void badgeTextPosition()
    {
        QFETCH(QSize, size);
        QFETCH(int, total);
        QFETCH(QPoint, origin);
        QCOMPARE(badgeTextOrigin(size, total), origin);
    }

    // The same glyph drawn as "8" and as "88" starts 3 pixels further left in the second.
    void twoDigitsAreDrawnThreePixelsFurtherLeft()
    {
        QImage background(32, 32, QImage::Format_ARGB32_Premultiplied);
        background.fill(QColor(0xa0, 0x10, 0x10));
        // The same background is drawn once with 8 and once with 88, so only the digit count
        // differs.
        const QImage one = drawBadgeImage(background, 8);
        const QImage two = drawBadgeImage(background, 88);
        QCOMPARE(one.size(), background.size());
        const int oneLeft = leftmostTextColumn(one);
        const int twoLeft = leftmostTextColumn(two);
        QVERIFY(oneLeft > 0);
        QCOMPARE(oneLeft - twoLeft, 3);
        // The corner pixel is unchanged, so the background shows through around the number.
        QCOMPARE(one.pixel(0, 0), background.pixel(0, 0));
        // A missing background still carries the number.
        QVERIFY(leftmostTextColumn(drawBadgeImage(QImage(), 8)) > 0);
    }

    void hintCounterAcrossStarts()
    {
        QSettings settings;
        // With the key gone, the first take starts from 3.
        settings.remove(QStringLiteral("remainingTrayHideInfos"));
        QList<unsigned> seen;
        for (int start = 0; start < 5; ++start)
            seen << takeTrayHideHints(settings);
        // Each take returns the stored count and stores one less, never going below 0: 3, 2, 1, 0,
        // 0.
        QCOMPARE(seen, (QList<unsigned>{3, 2, 1, 0, 0}));
        QCOMPARE(settings.value(QStringLiteral("remainingTrayHideInfos")).toUInt(), 0u);
        settings.setValue(QStringLiteral("remainingTrayHideInfos"), QStringLiteral("many"));
        // A value that is not a number counts as 0 hints.
        QCOMPARE(takeTrayHideHints(settings), 0u);
    }

    // Each hide to the tray uses one hint; the window hides again once they are spent.
    void oneHintPerHide()
    {
        QSettings().setValue(QStringLiteral("remainingTrayHideInfos"), 2);
        Widget w(options(true));
        QCOMPARE(w.remainingHideHints(), 2u);
        // Building the window takes the hints once: it keeps 2 and stores 1 for the next start.
        QCOMPARE(QSettings().value(QStringLiteral("remainingTrayHideInfos")).toUInt(), 1u);
        // With the tray shown, toggleVisibility hides the window to the tray.
        w.onShowTray(true);
        // Each hide uses one hint, 2 to 1 to 0, and further hides still work with 0 left.
        for (unsigned expected : {1u, 0u, 0u}) {
            w.showNormal();
            QVERIFY(w.isVisible());
            w.toggleVisibility();
            QVERIFY(!w.isVisible());
            QCOMPARE(w.remainingHideHints(), expected);
            QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Show Trav.ex"));
        }
        w.toggleVisibility();
        QVERIFY(w.isVisible());
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Hide Trav.ex"));
    }

    void closing_data()
    {
        QTest::addColumn<bool>("trayShown");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("closes");
        // The close is accepted when no tray is shown or none is available. Only a shown tray with
        // no system tray logs "no system tray".
        QTest::newRow("tray hidden (before log-in)") << false << true << false << true;
        QTest::newRow("tray shown") << true << true << false << false;
        QTest::newRow("tray shown, window minimised") << true << true << true << false;
        QTest::newRow("no system tray") << true << false << false << true;
    }

    void closing()
    {
        QFETCH(bool, trayShown);
        QFETCH(bool, trayAvailable);
        QFETCH(bool, minimised);
        QFETCH(bool, closes);
        LogCapture& log = LogCapture::Of("travex");
        log.Clear();
        Widget w(options(trayAvailable));
        w.onShowTray(trayShown);
        w.show();
        if (minimised)
            w.showMinimized();
        // A QEvent starts out accepted, so a false result means the window ignored the close.
        QCloseEvent close;
        QApplication::sendEvent(&w, &close);
        QCOMPARE(close.isAccepted(), closes);
        if (!closes) {
            // Hidden to the tray, never restored by the close.
            QVERIFY(!w.isVisible());
            QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Show Trav.ex"));
        }
        QCOMPARE(log.Contains("no system tray"), trayShown && !trayAvailable);
    }

    // Shown or hidden by anyone (the window manager, a screen), the menu entry tells the truth.
    void theMenuEntryFollowsTheWindow()
    {
        Widget w(options(true));
        // show, hide and setWindowState are not virtual. Calling them through the QWidget
        // reference skips anything Widget adds, much as a change from outside would.
        QWidget& plain = w;
        plain.show();
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Hide Trav.ex"));
        plain.setWindowState(Qt::WindowMinimized);
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Show Trav.ex"));
        plain.setWindowState(Qt::WindowNoState);
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Hide Trav.ex"));
        plain.hide();
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Show Trav.ex"));
        // Showing through the resizer also sets the entry back to "Hide".
        w.myResizer()->show();
        QCOMPARE(w.hideShowAction()->text(), QStringLiteral("&Hide Trav.ex"));
    }

    void trayClickToggles()
    {
        Widget w(options(true));
        w.onShowTray(true);
        w.show();
        // A context-menu request leaves the window alone. Only Trigger toggles it.
        w.onMenuRequested(QSystemTrayIcon::Context);
        QVERIFY(w.isVisible());
        w.onMenuRequested(QSystemTrayIcon::Trigger);
        QVERIFY(!w.isVisible());
        w.onMenuRequested(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
    }

    // The test's X server has one 1600 x 1000 screen.
    void resizeCentresAndFadesIn()
    {
        QWidget window;
        MyResizer resizer(&window, 1);
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1600, 1000));
        resizer.resize(1100, 650);
        // Centred on the 1600 x 1000 screen: (1600 - 1100) / 2 = 250 and (1000 - 650) / 2 = 175.
        // The window stays transparent until it is shown.
        QCOMPARE(window.geometry(), QRect(250, 175, 1100, 650));
        QCOMPARE(window.windowOpacity(), 0.0);
        resizer.show();
        // After show() the opacity rises over time to 1, hence the wait.
        QTRY_VERIFY(window.windowOpacity() >= 1.0);
        resizer.resize(400, 540);
        // The smaller size is centred too: (1600 - 400) / 2 = 600 and (1000 - 540) / 2 = 230.
        QCOMPARE(window.geometry(), QRect(600, 230, 400, 540));
        resizer.fullScreen();
        QCOMPARE(window.geometry(), QRect(0, 0, 1600, 1000));
    }
};

TRAVEX_QTEST_MAIN(TestWidget)
#include "tst_widget.moc"
