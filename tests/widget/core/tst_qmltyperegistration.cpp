// The QML types the screens see, their refusal texts, the metatypes queued signals carry, and the drop area.
#include "qmltyperegistration.h"
#include "qtravexdroparea.h"
#include "transfermetatypes.h"
#include "variantmaplist.h"

#include "testenv.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <string>

namespace {

// Reaches the event handlers the window would call.
struct DropAreaUnderTest : QTravexDropArea
{
    using QTravexDropArea::dragEnterEvent;
    using QTravexDropArea::dragLeaveEvent;
    using QTravexDropArea::dragMoveEvent;
    using QTravexDropArea::dropEvent;
};

}  // namespace

class TestQmlTypeRegistration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // initTestCase runs once before every test function, so each QML component below can resolve
    // the Travex and TravexDragNDrop imports through this registration.
    void initTestCase() { registerQmlTypes(); }

    // Each row pairs a type with the text its refusal must contain; in most rows both are the
    // same, but the notification row expects a text that differs from the type name.
    void uncreatableTypesSayWhy_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("reason");
        QTest::newRow("session") << "TravexSession" << "TravexSession";
        QTest::newRow("notification, the one odd text") << "TravexNotification" << "TravexNotificaton";
        QTest::newRow("system") << "TravexSystem" << "TravexSystem";
        QTest::newRow("contact filter under its old name") << "TravfexNotification" << "TravfexNotification";
        QTest::newRow("file model") << "TravexFileModel" << "TravexFileModel";
        QTest::newRow("pair module") << "TravexPairModule" << "TravexPairModule";
        QTest::newRow("timeline item") << "TravexTimelineItem" << "TravexTimelineItem";
        QTest::newRow("location model") << "TravexLocationModel" << "TravexLocationModel";
        QTest::newRow("search model") << "TravexSearchModel" << "TravexSearchModel";
    }
    void uncreatableTypesSayWhy()
    {
        QFETCH(QString, type);
        QFETCH(QString, reason);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // A one-line document whose root is the tested type, so creating it runs straight into the
        // registered refusal.
        component.setData(("import QtQuick 2.0\nimport Travex 1.0\n" + type + " {}\n").toUtf8(), QUrl());
        std::unique_ptr<QObject> object(component.create());
        // A null object is how create() reports the refusal; the unique_ptr would still delete an
        // object that was wrongly created.
        QVERIFY(!object);
        QVERIFY2(component.errorString().contains(reason), qPrintable(component.errorString()));
        // For the differing row, the error must contain "TravexNotificaton" and must not contain
        // "TravexNotification", so the message is the registered text and not just one naming the
        // type.
        if (reason != type)
            QVERIFY(!component.errorString().contains(type));
    }

    // Usable as property types, which is what the screens do with them.
    void typesCanBeNamed()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Properties typed TravexGroup and TravexFile with null values only compile if those names
        // are registered; the TravexDropArea child checks the second module.
        component.setData("import QtQuick 2.0\nimport Travex 1.0\nimport TravexDragNDrop 1.0\n"
                          "Item { property TravexGroup group: null; property TravexFile file: null;\n"
                          "       TravexDropArea { objectName: \"drop\" } }\n",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVERIFY(root->findChild<QTravexDropArea*>("drop"));
    }

    void metatypes()
    {
        // Queued signals look their argument types up by these names, so each name must give the
        // same id as the C++ type; "int64_t" maps onto LongLong.
        QCOMPARE(QMetaType::type("VariantMapList"), qMetaTypeId<QList<QVariantMap>>());
        QCOMPARE(QMetaType::type("int64_t"), int(QMetaType::LongLong));
        const int stringType = QMetaType::type("std::string");
        QVERIFY(stringType != QMetaType::UnknownType);
        QCOMPARE(stringType, qMetaTypeId<std::string>());
        // QML walks a list of maps.
        const QVariant list = QVariant::fromValue(VariantMapList{{{"a", 1}}, {{"a", 2}}});
        QVERIFY(list.canConvert<QVariantList>());
        // Two maps went in, so walking the variant as a sequence must yield exactly two entries.
        QCOMPARE(list.value<QSequentialIterable>().size(), 2);
    }

    void dropHandsOverEveryUrlInOrder()
    {
        DropAreaUnderTest area;
        QSignalSpy drops(&area, &QTravexDropArea::drop);
        QSignalSpy enters(&area, &QTravexDropArea::dragEnter);
        QMimeData mime;
        const QList<QUrl> urls{QUrl::fromLocalFile("/tmp/b.txt"), QUrl::fromLocalFile("/tmp/a b.txt"),
                               QUrl::fromLocalFile("/tmp/dir/")};
        mime.setUrls(urls);
        // The event goes straight to the handler made reachable by DropAreaUnderTest, with no
        // window involved.
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
        area.dragEnterEvent(&enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enters.count(), 1);
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
        area.dropEvent(&drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), drop.proposedAction());
        QCOMPARE(drops.count(), 1);
        // The whole list is compared, order included: b.txt, then "a b.txt", then the directory,
        // so the URLs are handed over unsorted and none are dropped.
        QCOMPARE(drops.at(0).at(0).value<QList<QUrl>>(), urls);
    }

    void disablingStopsAcceptingDrags()
    {
        QTravexDropArea area;
        QVERIFY(area.isEnabled());
        QVERIFY(area.flags() & QQuickItem::ItemAcceptsDrops);
        QSignalSpy changed(&area, &QTravexDropArea::enabledChanged);
        area.setEnabled(false);
        // The repeated call sets the same value, so no second enabledChanged is emitted and the
        // count stays at 1.
        area.setEnabled(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!(area.flags() & QQuickItem::ItemAcceptsDrops));
        // Disabling also turns off hover events, not only drop acceptance.
        QVERIFY(!area.acceptHoverEvents());
        area.setEnabled(true);
        QCOMPARE(changed.count(), 2);
        QVERIFY(area.flags() & QQuickItem::ItemAcceptsDrops);
    }
};

TRAVEX_QTEST_MAIN(TestQmlTypeRegistration)
#include "tst_qmltyperegistration.moc"
