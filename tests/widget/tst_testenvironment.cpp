#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QtTest>

class TestEnvironment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settingsStayInTheTemporaryHome()
    {
        QSettings settings(QStringLiteral("Travex"), QStringLiteral("Trav.ex"));
        QVERIFY(settings.fileName().startsWith(QString::fromStdString(testenv::root())));
        QVERIFY(QDir::homePath().startsWith(QString::fromStdString(testenv::root())));
    }
};

TRAVEX_QTEST_MAIN(TestEnvironment)
#include "tst_testenvironment.moc"
