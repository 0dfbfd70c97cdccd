// The devices panel's model: order by kind, the box entry, the state text; without the core.
#include "logcapture.h"
#include "log/logger.h"
#include "modeltesting.h"
#include "qtravexdevice.h"
#include "qtravexdevicesmodel.h"
#include "testenv.h"
#include "travexsettings.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds one device element. A null cls or type leaves out that key entirely, which differs from
// an empty value; the "class without type" row depends on this.
QString device(const QString& hash, const QString& name, const QString& cls, const QString& type)
{
    QString text = QStringLiteral("{\"deviceHash\":\"%1\",\"deviceName\":\"%2\"").arg(hash, name);
    if (!cls.isNull())
        text += QStringLiteral(",\"deviceClass\":\"%1\"").arg(cls);
    if (!type.isNull())
        text += QStringLiteral(",\"deviceType\":\"%1\"").arg(type);
    return text + QLatin1Char('}');
}

QString devicesJson(const QStringList& elements)
{
    return QStringLiteral("{\"Devices\":[") + elements.join(',') + QStringLiteral("]}");
}

// Takes the object from each row's default role, casts it to QTravexDevice and collects the ids in
// row order.
QStringList ids(const QTravexDevicesModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << qobject_cast<QTravexDevice*>(model.index(row).data().value<QObject*>())->id();
    return out;
}

}  // namespace

class TestQTravexDevicesModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::useLogDir();
        // Creates a states directory under the test root and points the log registry at it, so
        // writeState writes inside the test tree.
        const QString states = QString::fromStdString(testenv::root()) + "/states";
        QVERIFY(QDir().mkpath(states));
        LogRegistry::SetStatesDir(states.toStdString());
        LogCapture::Of("travex");
    }

    // Clears the stored box hash before each case, so a value set in one data row does not leak
    // into the next.
    void init() { QSettings().remove(kSettingsDazavizavHash); }

    // Each row gives device elements, an optional stored box hash and the expected order of ids.
    void orderAndPlaceholder_data()
    {
        QTest::addColumn<QStringList>("elements");
        QTest::addColumn<QString>("boxHash");
        QTest::addColumn<QStringList>("expected");

        // With no devices, the model holds only the placeholder entry with kFakeDazavizavDeviceId.
        QTest::newRow("empty list: the placeholder only") << QStringList() << QString()
                                                          << QStringList({kFakeDazavizavDeviceId});
        // The input order is ignored. The box comes first, then class 2 storage, class 1 desktop
        // and class 3 mobile, and a real box leaves no placeholder.
        QTest::newRow("box, storage, desktop, mobile")
            << QStringList({device("m", "phone", "3", "300"), device("d", "pc", "1", "100"),
                            device("s", "nas", "2", "7"), device("b", "Dazavizav", "2", "200")})
            << QString() << QStringList({"b", "s", "d", "m"});
        QTest::newRow("\"Dazavizav\" is the box whatever its class")
            << QStringList({device("d", "pc", "1", "100"), device("b", "Dazavizav", "1", "100")}) << QString()
            << QStringList({"b", "d"});
        // A stored hash marks "x" as the box even though it is class 1.
        QTest::newRow("stored box hash on a desktop")
            << QStringList({device("d", "pc", "1", "100"), device("x", "old box", "1", "100")}) << QString("x")
            << QStringList({"x", "d"});
        // A class 3 phone carrying the stored hash stays a phone, so the placeholder still leads.
        QTest::newRow("stored box hash does not move a phone")
            << QStringList({device("m", "phone", "3", "300")}) << QString("m")
            << QStringList({kFakeDazavizavDeviceId, "m"});
        // A missing type makes the device read as class 0, which sorts after the placeholder and
        // before the mobile.
        QTest::newRow("class without type: class 0, a desktop")
            << QStringList({device("m", "phone", "3", "300"), device("z", "odd", "2", QString())}) << QString()
            << QStringList({kFakeDazavizavDeviceId, "z", "m"});
        // Parsing stops at the non-numeric class. "d" is kept, the box after it is never read, and
        // the placeholder remains.
        QTest::newRow("\"abc\" class stops the walk")
            << QStringList({device("d", "pc", "1", "100"), device("y", "bad", "abc", "1"),
                            device("b", "Dazavizav", "2", "200")})
            << QString() << QStringList({kFakeDazavizavDeviceId, "d"});
        // A missing hash stops the parse the same way.
        QTest::newRow("an element without a hash stops the walk")
            << QStringList({device("d", "pc", "1", "100"), QStringLiteral("{\"deviceName\":\"n\"}"),
                            device("e", "pc2", "1", "100")})
            << QString() << QStringList({kFakeDazavizavDeviceId, "d"});
    }

    void orderAndPlaceholder()
    {
        QFETCH(QStringList, elements);
        QFETCH(QString, boxHash);
        QFETCH(QStringList, expected);
        // The hash is stored before the model is built and parses.
        if (!boxHash.isEmpty())
            QSettings().setValue(kSettingsDazavizavHash, boxHash);
        QTravexDevicesModel model;
        ModelTester tester(&model);
        model.parseDevices(devicesJson(elements));
        QCOMPARE(ids(model), expected);
    }

    void boxKindsAndErrors()
    {
        QTravexDevicesModel model;
        model.parseDevices(devicesJson({device("b", "Dazavizav", "1", "100"), device("z", "odd", "2", QString()),
                                        device("q", "bad", "abc", "1")}));
        // A device named "Dazavizav" with class 1 and type 100 is read as class 2, type 200.
        QTravexDevice* box = model.getById("b");
        QCOMPARE(box->deviceClass(), 2);
        QCOMPARE(box->deviceType(), 200);
        // With no type given, both class and type read 0, even though the class text was 2.
        QCOMPARE(model.getById("z")->deviceClass(), 0);
        QCOMPARE(model.getById("z")->deviceType(), 0);
        QVERIFY(LogCapture::Of("travex").Contains("Device Parse exception"));
        // "q" logged the parse exception, and the box alone makes hasStorage true.
        QVERIFY(model.hasStorage());

        QTravexDevicesModel placeholderOnly;
        placeholderOnly.parseDevices(devicesJson({}));
        // The placeholder does not count as storage.
        QVERIFY(!placeholderOnly.hasStorage());
        // A malformed parse keeps the single placeholder row.
        placeholderOnly.parseDevices("{\"Devices\":");  // malformed: unchanged
        QCOMPARE(placeholderOnly.rowCount(), 1);
        QTravexDevice* placeholder = placeholderOnly.getAt(0);
        QCOMPARE(placeholder->displayName(), QStringLiteral("Dazavizav"));
        QCOMPARE(placeholder->deviceClass(), 2);
        // The placeholder has type 201, apart from the 200 that a real box reads as.
        QCOMPARE(placeholder->deviceType(), 201);
        QVERIFY(!placeholderOnly.getAt(-1));
        QVERIFY(!placeholderOnly.getAt(1));
        // An out-of-range getAt logs the row it was asked for.
        QVERIFY(LogCapture::Of("travex").Contains("QTravexDevicesModel::getAt: no row -1"));
    }

    void pairingOnlineCurrentAndRemoval()
    {
        QTravexDevicesModel model;
        ModelTester tester(&model);
        QSignalSpy count(&model, &QTravexDevicesModel::countChanged);
        model.parseDevices(devicesJson({device("d", "pc", "1", "100"), device("m", "phone", "3", "300")}));
        QCOMPARE(count.count(), 3);

        // Pairing puts the new box first, online with type 200, in place of the placeholder: the
        // list is box1, d, m, not four rows.
        model.onDazaviZavPairedSuccess("box1");
        QCOMPARE(ids(model), QStringList({"box1", "d", "m"}));
        QVERIFY(model.getAt(0)->isOnline());
        QCOMPARE(model.getAt(0)->deviceType(), 200);
        QVERIFY(model.hasStorage());
        model.onDazaviZavPairedSuccess("box2");  // no placeholder left: still prepended
        QCOMPARE(ids(model), QStringList({"box2", "box1", "d", "m"}));

        QVERIFY(model.setDeviceOnline("d"));
        QVERIFY(!model.setDeviceOnline("nope"));
        QVERIFY(model.getById("d")->isOnline());
        QVERIFY(model.setDeviceOffline("d"));
        QVERIFY(!model.getById("d")->isOnline());

        QSignalSpy select(&model, &QTravexDevicesModel::selectIndex);
        // With no current device set, selectIndex is not emitted.
        model.selectCurrentDevice();
        QCOMPARE(select.count(), 0);
        // An unknown id leaves the current device unset.
        model.setCurrentDevice("nope");
        QVERIFY(model.currentDeviceId().isEmpty());
        model.setCurrentDevice("m");
        QVERIFY(model.getById("m")->isCurrentDevice());
        model.selectCurrentDevice();
        // Emits m's row: 3, after box2, box1 and d.
        QCOMPARE(select.takeFirst().at(0).toInt(), 3);

        model.setDeviceOnline("m");
        // The dump lists the rows in order, each with its online and current flags written as 1 or
        // 0.
        QCOMPARE(model.dumpState(), QStringLiteral(" DEVICES \n   Current Device: m\n"
                                                   " Device ID: box2\n    - name: Dazavizav\n    - Online/Current: 1/0\n"
                                                   " Device ID: box1\n    - name: Dazavizav\n    - Online/Current: 1/0\n"
                                                   " Device ID: d\n    - name: pc\n    - Online/Current: 0/0\n"
                                                   " Device ID: m\n    - name: phone\n    - Online/Current: 1/1\n"));
        // writeState puts the same text as dumpState into Devices.log in the states directory.
        model.writeState();
        QFile state(QString::fromStdString(LogRegistry::StatesDir()) + "/Devices.log");
        QVERIFY(state.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(state.readAll()), model.dumpState());

        // The QPointer turns null because removeDevice deletes the device object. The repeated
        // call uses an id that is no longer present.
        QPointer<QTravexDevice> gone = model.getById("d");
        model.removeDevice("d");
        QVERIFY(gone.isNull());
        model.removeDevice("d");
        count.clear();
        // removeAllDevices leaves zero rows without bringing back the placeholder, and the last
        // countChanged carries 0.
        model.removeAllDevices();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(count.count(), 3);
        QCOMPARE(count.last().at(0).toInt(), 0);
    }
};

TRAVEX_QTEST_MAIN(TestQTravexDevicesModel)
#include "tst_qtravexdevicesmodel.moc"
