// The main screen and its left panel in a real window over the real core and the fake cloud.

#include "mainscreenfixture.h"

class MainScreenTest : public QObject
{
    Q_OBJECT

    MainScreenFixture f;

private slots:
    void initTestCase()
    {
        QVERIFY(MainScreenFixture::putFile(QStringLiteral("Team/notes.txt"), "notes"));
        QVERIFY(f.start());
    }
    void cleanupTestCase() { f.stop(); }

    void sectionsShowTheModels()
    {
        for (const char* name : {"sectionBookmarks", "sectionGroups", "sectionFolders", "sectionDevices"})
            QVERIFY2(f.find(QString::fromLatin1(name)), name);
        QVERIFY(f.waitFind(QStringLiteral("group_Team")));
        QVERIFY(f.waitFind(QStringLiteral("group_Lab")));
        f.grab(QStringLiteral("main-screen"));
        QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
    }
};

TRAVEX_QTEST_MAIN(MainScreenTest)
#include "tst_mainscreen.moc"
