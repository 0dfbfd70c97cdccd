// Completed downloads told once they pause: one notification per workgroup for a burst, the designed text
// for a single file, and no burst that goes on for ever without one.
#include "downloadnotices.h"
#include "qtravexfile.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<QTravexFile> file(const QString& name, const QString& group)
{
    std::unique_ptr<QTravexFile> f(new QTravexFile);
    f->setName(name);
    f->setGroupName(group);
    return f;
}

}  // namespace

class TestDownloadNotices : public QObject
{
    Q_OBJECT

private slots:
    void theTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("text");
        QTest::newRow("one file") << 1 << "note.txt" << "Shared" << "<b>note.txt</b> download completed!";
        QTest::newRow("one file, markup in its name") << 1 << "<i>.txt" << "Shared" << "<b>&lt;i&gt;.txt</b> download completed!";
        QTest::newRow("two") << 2 << "a" << "Team" << "2 files downloaded to Team";
        QTest::newRow("thousands") << 20000 << "a" << "Shared" << "20,000 files downloaded to Shared";
        QTest::newRow("markup in the group name") << 3 << "a" << "<b>&" << "3 files downloaded to &lt;b&gt;&amp;";
    }
    void theTexts()
    {
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, text);
        QCOMPARE(DownloadNotices::text(count, name, group), text);
    }

    // A burst in one workgroup and a single file in another, then a pause: one notification each, in the
    // order of their first completion; the single file's carries its item. Nothing before the pause.
    void aBurstIsToldOncePerWorkgroup()
    {
        DownloadNotices notices({100, 60000});
        QSignalSpy told(&notices, &DownloadNotices::notice);
        std::vector<std::unique_ptr<QTravexFile>> files;
        files.push_back(file("first.txt", "Shared"));
        files.push_back(file("alone.txt", "Team"));
        for (int i = 0; i < 1233; ++i)
            files.push_back(file(QString("n%1.txt").arg(i), "Shared"));
        for (const auto& f : files)
            notices.completed(f.get());
        QCOMPARE(told.count(), 0);
        QVERIFY(told.wait(5000));
        QTest::qWait(50);
        QCOMPARE(told.count(), 2);
        QCOMPARE(told.at(0).at(0).toInt(), 6);
        QCOMPARE(told.at(0).at(1).toString(), QStringLiteral("1,234 files downloaded to Shared"));
        QCOMPARE(told.at(0).at(2).value<QObject*>(), nullptr);
        QCOMPARE(told.at(1).at(1).toString(), QStringLiteral("<b>alone.txt</b> download completed!"));
        QCOMPARE(told.at(1).at(2).value<QObject*>(), static_cast<QObject*>(files[1].get()));

        // The next completion starts a new count; a file gone meanwhile leaves no dangling item.
        auto gone = file("gone.txt", "Team");
        notices.completed(gone.get());
        gone.reset();
        QVERIFY(told.wait(5000));
        QCOMPARE(told.count(), 3);
        QCOMPARE(told.at(2).at(1).toString(), QStringLiteral("<b>gone.txt</b> download completed!"));
        QCOMPARE(told.at(2).at(2).value<QObject*>(), nullptr);
    }

    // Completions that never pause are told within the longest delay of the first one waiting.
    void completionsThatGoOnAreToldWithinTheLongestDelay()
    {
        DownloadNotices notices({60000, 300});
        QSignalSpy told(&notices, &DownloadNotices::notice);
        std::vector<std::unique_ptr<QTravexFile>> files;
        QElapsedTimer clock;
        clock.start();
        while (told.isEmpty() && clock.elapsed() < 20000) {
            files.push_back(file(QString("n%1.txt").arg(files.size()), "Shared"));
            notices.completed(files.back().get());
            QTest::qWait(20);
        }
        QCOMPARE(told.count(), 1);
        QVERIFY(told.at(0).at(1).toString().endsWith(" files downloaded to Shared"));
    }

    // Another account: what waited is not told.
    void clearForgetsWhatWaits()
    {
        DownloadNotices notices({50, 60000});
        QSignalSpy told(&notices, &DownloadNotices::notice);
        auto f = file("a.txt", "Shared");
        notices.completed(f.get());
        notices.clear();
        QTest::qWait(200);
        QCOMPARE(told.count(), 0);
    }
};

TRAVEX_QTEST_MAIN(TestDownloadNotices)
#include "tst_downloadnotices.moc"
