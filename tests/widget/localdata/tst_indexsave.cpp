// Index files on a disk that fills up: a save that cannot write every byte keeps the file that was
// there and says so in the log. The full disk is a file-size limit on this process, the one failure of
// a write that needs neither a device of its own nor rights.
#include "log/logger.h"
#include "qtravexlocaldata.h"
#include "qtravexlocaldatahelper.h"
#include "localdatafixture.h"
#include "localdatasetup.h"
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace localdatafixture;

// Writes past `bytes` fail (EFBIG) while it lives, as writes on a full disk fail; the log files of this
// process stay below it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    bool isSet() const { return m_set; }

private:
    struct rlimit m_old {};
    void (*m_oldSignal)(int) = nullptr;
    bool m_set = false;
};

// Below QFile's write buffer (16 KiB), so the whole text waits for the flush at commit: the step whose
// failure QSaveFile does not report.
constexpr rlim_t kLimit = 3000;

}  // namespace

class TestIndexSave : public QObject
{
    Q_OBJECT

    DataRoot m_root;
    QString parent() const { return m_root.parent(); }
    QString indexPath() const { return m_root.indexPath(); }

private Q_SLOTS:
    void initTestCase() { startTestProgram(); }

    void init()
    {
        m_root.renew();
    }

    // A save of the index held in memory (every change saves it).
    void aFailedSaveKeepsTheIndexFile()
    {
        const QByteArray before = "{\n    \"Data\": \"\"\n}\n";
        writeFile(indexPath(), before, QDateTime());
        const std::string text = "{\"Data\": \"" + std::string(8000, 'x') + "\"}\n";
        QTravexLocalDataHelper helper;
        const int errors = logText("travex").count("save: cannot save in json " + indexPath());
        bool saved = true;
        {
            FileSizeLimit full(kLimit);
            QVERIFY(full.isSet());
            saved = helper.saveText(indexPath(), text);
        }
        QVERIFY(!saved);
        QCOMPARE(readAll(indexPath()), before);
        QCOMPARE(QDir(parent() + ".data").entryList(QDir::Files), QStringList{"public.json"});
        QCOMPARE(logText("travex").count("save: cannot save in json " + indexPath()), errors + 1);

        // With room again the same save goes through.
        QVERIFY(helper.saveText(indexPath(), text));
        QCOMPARE(readAll(indexPath()).toStdString(), text);
    }

    // The first build writes the index file as it walks; on a full disk the file there before stays (an
    // unreadable one here, which the next start builds again), and the index is kept in memory.
    void aFailedFirstBuildKeepsTheFileThereBefore()
    {
        for (int i = 0; i < 40; ++i)
            writeFile(parent() + QString("A/file-%1.txt").arg(i), QByteArray::number(i));
        QSettings settings;
        settings.remove("PublicGroup");
        settings.setValue("PublicGroup/A", parent());
        const QByteArray before = "not an index";
        writeFile(indexPath(), before, QDateTime());
        QTravexLocalDataSettings s;
        s.dataRoot = parent();
        s.publicIndexPath = indexPath();
        s.publishIntervalMs = 3600 * 1000;
        const int errors = logText("travex").count("save: cannot save in json " + indexPath());
        {
            QTravexLocalData data(s);
            {
                FileSizeLimit full(kLimit);
                QVERIFY(full.isSet());
                data.onBuildLocalData();
            }
            QCOMPARE(readAll(indexPath()), before);
            QCOMPARE(logText("travex").count("save: cannot save in json " + indexPath()), errors + 1);
            QCOMPARE(QString::fromStdString(IndexChild::value(*IndexChild::find(at(data.publicTree(),
                                                                                {"Data", "A", "childrens"}),
                                                                             "file-7.txt"),
                                                             "checksum")),
                     md5("7"));
        }
        // Written at shutdown, once there is room.
        QVERIFY(readAll(indexPath()).contains("file-39.txt"));
    }

private:
    static const IndexTree& at(const IndexTree& tree, const QStringList& keys) { return strict::at(tree, keys); }
};

TRAVEX_QTEST_MAIN(TestIndexSave)
#include "tst_indexsave.moc"
