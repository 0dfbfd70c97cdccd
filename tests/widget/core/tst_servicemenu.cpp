// The hidden key sequence: which key sequences ask for the sync-mode prompt, and the core's forwarding.
#include "corefixture.h"

#include "logcapture.h"
#include "servicemenu.h"

#include <QApplication>

namespace {

// Counts the prompts an accepted code asks for instead of asking the core.
class CountingServiceMenu : public Travex::Utils::ServiceMenu
{
public:
    CountingServiceMenu() : ServiceMenu(nullptr, nullptr) {}
    int prompts = 0;

protected:
    void openPrompt() override { ++prompts; }
};

// '/', digits and Return as the main screen forwards them with Ctrl and Alt held; '?' stands for a key typed
// without them (forwarded as Qt::Key_unknown).
QList<int> keys(const QString& typed)
{
    QList<int> out;
    for (const QChar c : typed) {
        if (c == QLatin1Char('\n'))
            out << Qt::Key_Return;
        else if (c == QLatin1Char('?'))
            out << Qt::Key_unknown;
        else
            out << c.unicode();
    }
    return out;
}

}  // namespace

class TestServiceMenu : public QObject
{
    Q_OBJECT

    CoreFixture fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(fx.start()); }

    void keySequences_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("prompts");
        QTest::newRow("code") << "/71\n" << 1;
        QTest::newRow("digits swapped") << "/17\n" << 0;
        QTest::newRow("second slash ends the capture") << "/71/\n" << 0;
        QTest::newRow("one digit too many") << "/715\n" << 0;
        QTest::newRow("a key without the modifiers aborts") << "/7?1\n" << 0;
        QTest::newRow("no slash") << "71\n" << 0;
        QTest::newRow("a new capture starts empty") << "/7//71\n" << 1;
        QTest::newRow("the code twice") << "/71\n/71\n" << 2;
        QTest::newRow("return alone") << "\n\n" << 0;
    }

    void keySequences()
    {
        QFETCH(QString, typed);
        QFETCH(int, prompts);
        CountingServiceMenu menu;
        for (int key : keys(typed))
            menu.onKeyPressed(key);
        QCOMPARE(menu.prompts, prompts);
        QVERIFY(!menu.isCapturing());
    }

    void keyCodesAreTheOnesTheScreenSends()
    {
        QCOMPARE(keys(QStringLiteral("/71\n")), (QList<int>{47, 55, 49, Qt::Key_Return}));
    }

    // Before the first log-in the core has no sequence and drops the keys; afterwards the code reaches the
    // core's sync-mode prompt.
    void theCoreForwardsItsKeys()
    {
        auto psc = CoreFixture::newPeerServer();
        QTravexSystem system(nullptr, CoreFixture::options(psc.get()));
        LogCapture& errors = LogCapture::Of("errors");
        errors.Clear();
        for (int key : keys(QStringLiteral("/71\n")))
            system.onServiceMenuKeyPressed(key);
        QVERIFY(!errors.Contains("sync-mode prompt"));

        QVERIFY(CoreFixture::login(system));
        // The prompt is about the current workgroup.
        system.getGroupModel()->qmlSelectFirst();
        QSignalSpy prompt(&system, &QTravexSystem::showGroupSyncModeChangeMessageBox);
        for (int key : keys(QStringLiteral("/71\n")))
            system.onServiceMenuKeyPressed(key);
        QCOMPARE(prompt.count(), 1);
        QVERIFY(system.getGroupModel()->currentGroup());
        QCOMPARE(prompt.at(0).at(1).toString(), system.getGroupModel()->currentGroup()->displayName());
    }
};

TRAVEX_QTEST_MAIN(TestServiceMenu)
#include "tst_servicemenu.moc"
