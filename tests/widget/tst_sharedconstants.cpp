/*
 * Checks that QTravexConstants publishes its device numbers as constant, read-only properties of
 * Qt's meta-object system, with fixed values, whether read from C++ or from a script engine. The
 * data function gives each property name with the number it must read as, and the property test
 * looks that name up through the meta-object. The script test exposes one object under the global
 * name Consts, then evaluates reads and assignments against it. The last test checks that
 * boxTwoValueLine joins a prefix and two values, and that both format strings lay them out the
 * same way.
 */
#include "boxprotocol.h"
#include "qtravexconstants.h"
#include "testenv.h"

#include <QApplication>
#include <QJSEngine>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QtTest>

class TestSharedConstants : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceNumbersAreReadOnlyProperties_data()
    {
        // The name is the property's name exactly as declared; it is turned into Latin-1 bytes for
        // indexOfProperty.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        QTest::newRow("desktop") << QStringLiteral("DESKTOP_DEVICE_CLASS") << 1;
        QTest::newRow("storage") << QStringLiteral("STORAGE_DEVICE_CLASS") << 2;
        QTest::newRow("mobile") << QStringLiteral("MOBILE_DEVICE_CLASS") << 3;
        QTest::newRow("box") << QStringLiteral("DAZAVIZAV_DEV_TYPE") << 200;
        QTest::newRow("unpaired box") << QStringLiteral("DAZAVIZAV_NOT_PAIRED_DEV_TYPE") << 201;
    }

    void deviceNumbersAreReadOnlyProperties()
    {
        QFETCH(QString, name);
        QFETCH(int, value);
        QTravexConstants consts;
        QVERIFY(consts.parent() == nullptr);
        const QByteArray key = name.toLatin1();
        const int index = consts.metaObject()->indexOfProperty(key.constData());
        QVERIFY(index >= 0);
        const QMetaProperty property = consts.metaObject()->property(index);
        // Not writable and marked CONSTANT, so a QML binding reading it never expects a change
        // signal.
        QVERIFY(!property.isWritable());
        QVERIFY(property.isConstant());
        QCOMPARE(consts.property(key.constData()).toInt(), value);

        // setProperty on a read-only property returns false, and reading again shows the value did
        // not change.
        QVERIFY(!consts.setProperty(key.constData(), value + 1));
        QCOMPARE(consts.property(key.constData()).toInt(), value);
    }

    void screensReadButCannotWrite()
    {
        QJSEngine engine;
        QTravexConstants consts;
        // CppOwnership keeps the script engine from deleting this stack object when the engine's
        // wrapper is collected.
        QQmlEngine::setObjectOwnership(&consts, QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("Consts"), engine.newQObject(&consts));

        QCOMPARE(engine.evaluate(QStringLiteral("Consts.DAZAVIZAV_NOT_PAIRED_DEV_TYPE")).toInt(), 201);
        QCOMPARE(engine.evaluate(QStringLiteral("Consts.DESKTOP_DEVICE_CLASS")).toInt(), 1);
        // In strict mode, assigning to a read-only property throws, so the result is an error
        // value. The plain assignment below fails silently, and both values are read again to show
        // neither changed.
        const QJSValue strict = engine.evaluate(
            QStringLiteral("(function() { 'use strict'; Consts.DAZAVIZAV_NOT_PAIRED_DEV_TYPE = 7; })()"));
        QVERIFY(strict.isError());
        engine.evaluate(QStringLiteral("Consts.DESKTOP_DEVICE_CLASS = 9"));
        QCOMPARE(engine.evaluate(QStringLiteral("Consts.DAZAVIZAV_NOT_PAIRED_DEV_TYPE")).toInt(), 201);
        QCOMPARE(engine.evaluate(QStringLiteral("Consts.DESKTOP_DEVICE_CLASS")).toInt(), 1);
    }

    void boxTwoValueLines()
    {
        const QString tab(QLatin1Char('\t'));
        // Prefix, a colon, the first value, a tab, the second value: "TRAVEX BOX PIN
        // VALIDATED:ann", a tab, then "secret".
        QCOMPARE(boxTwoValueLine(kBoxPinValidated, QStringLiteral("ann"), QStringLiteral("secret")),
                 QStringLiteral("TRAVEX BOX PIN VALIDATED:ann") + tab + QStringLiteral("secret"));
        // Placeholders typed by the user are kept, not substituted.
        QCOMPARE(boxTwoValueLine(kBoxSetupWifi, QStringLiteral("net%3"), QStringLiteral("p%1%2")),
                 QStringLiteral("TRAVEX BOX SETUP WIFI:net%3") + tab + QStringLiteral("p%1%2"));
        // Both format strings are filled with the same prefix and values, and must give exactly
        // what boxTwoValueLine gives.
        for (const QString& format : {kBoxPinValidatedFormat, kBoxSetupWifiFormat})
            QCOMPARE(format.arg(kBoxPinValidated, QStringLiteral("a"), QStringLiteral("b")),
                     boxTwoValueLine(kBoxPinValidated, QStringLiteral("a"), QStringLiteral("b")));
    }
};

TRAVEX_QTEST_MAIN(TestSharedConstants)
#include "tst_sharedconstants.moc"
