#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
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
        // The desktop's trash, where deleted files go, is under the data folder, set whatever the environment
        // that started the test said.
        const QString root = QString::fromStdString(testenv::root());
        QVERIFY(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")).startsWith(root));
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(root));
    }
};

TRAVEX_QTEST_MAIN(TestEnvironment)
#include "tst_testenvironment.moc"
