// The desktop's trash: files, folders and links go into the home trash or the trash of their own volume with
// the information a desktop restores them by; a link is moved as a link, on the volume it lies on; what the
// trash cannot take stays where it is, with the reason.
#include "desktoptrash.h"
#include "testenv.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testfiles;

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/";
}

QString uid()
{
    return QString::number(::getuid());
}

dev_t deviceOf(const QString& path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// A second volume stood up inside the test's folder: every path under "volume" lies on device 2, the rest on
// device 1, by the path as given (the way lstat tells the entry itself, a link not followed).
struct TwoVolumes
{
    QString volume;
    DesktopTrash::DeviceOf deviceOf() const
    {
        const QString second = volume;
        return [second](const QString& path) -> std::optional<std::uint64_t> {
            struct stat info{};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return std::nullopt;
            return path == second || path.startsWith(second + '/') ? 2 : 1;
        };
    }
};

}  // namespace

class TestDesktopTrash : public QObject
{
    Q_OBJECT

    QString work;

    void clearTrash()
    {
        QDir(homeTrash()).removeRecursively();
        QFile::remove(QDir::cleanPath(homeTrash()));
    }

private Q_SLOTS:
    void init()
    {
        work = QString::fromStdString(testenv::root()) + "/trash-work";
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work));
        clearTrash();
    }

    // A file, a folder with what it holds, a link (its target untouched, a link to nowhere too) each go to the
    // home trash with an info file naming where it was; a second of the same name takes another name there.
    void filesFoldersAndLinksGoToTheHomeTrash()
    {
        QVERIFY(writeFile(work + "/a b%.txt", "file"));
        QVERIFY(writeFile(work + "/folder/inner/x.txt", "inner"));
        QVERIFY(writeFile(work + "/target/keep.txt", "target"));
        QVERIFY(QFile::link(work + "/target", work + "/link"));
        QVERIFY(QFile::link(work + "/nowhere", work + "/dangling"));

        const DesktopTrash::Result file = DesktopTrash::moveToTrash(work + "/a b%.txt");
        QVERIFY2(file.moved, qPrintable(file.error));
        QCOMPARE(file.where, homeTrash() + "files/a b%.txt");
        QCOMPARE(readFile(file.where), QByteArray("file"));
        QVERIFY(!QFileInfo::exists(work + "/a b%.txt"));
        const QByteArray info = readFile(homeTrash() + "info/a b%.txt.trashinfo");
        QVERIFY2(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(work + "/a b%.txt", "/") +
                                 "\nDeletionDate="),
                 info.constData());
        QVERIFY(QDateTime::fromString(QString::fromLatin1(info.mid(info.indexOf("DeletionDate=") + 13).trimmed()),
                                      Qt::ISODate)
                    .isValid());

        const DesktopTrash::Result folder = DesktopTrash::moveToTrash(work + "/folder/");
        QVERIFY2(folder.moved, qPrintable(folder.error));
        QCOMPARE(readFile(homeTrash() + "files/folder/inner/x.txt"), QByteArray("inner"));
        QVERIFY(QFileInfo::exists(homeTrash() + "info/folder.trashinfo"));

        for (const QString& name : {QString("link"), QString("dangling")}) {
            const DesktopTrash::Result link = DesktopTrash::moveToTrash(work + "/" + name);
            QVERIFY2(link.moved, qPrintable(name + ": " + link.error));
            QVERIFY(QFileInfo(homeTrash() + "files/" + name).isSymLink());
            QVERIFY(!QFileInfo(work + "/" + name).isSymLink());
        }
        QCOMPARE(QFileInfo(homeTrash() + "files/link").symLinkTarget(), work + "/target");
        QCOMPARE(readFile(work + "/target/keep.txt"), QByteArray("target"));

        QVERIFY(writeFile(work + "/a b%.txt", "second"));
        const DesktopTrash::Result second = DesktopTrash::moveToTrash(work + "/a b%.txt");
        QVERIFY2(second.moved, qPrintable(second.error));
        QCOMPARE(second.where, homeTrash() + "files/a b%.txt-0001");
        QCOMPARE(readFile(homeTrash() + "files/a b%.txt"), QByteArray("file"));
        QCOMPARE(readFile(second.where), QByteArray("second"));
        QVERIFY(QFileInfo::exists(homeTrash() + "info/a b%.txt-0001.trashinfo"));
    }

    // A name too long for the trash is cut to whole characters, whatever the bytes before the cut.
    void aLongNameIsCutToWholeCharacters()
    {
        for (const QString& lead : {QString(), QString("a"), QString("ab"), QString("abc")}) {
            QString name = lead;
            for (int i = 0; i < 60; ++i)
                name += QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, two UTF-16 units
            QVERIFY(writeFile(work + "/" + name, "emoji"));
            const DesktopTrash::Result moved = DesktopTrash::moveToTrash(work + "/" + name);
            QVERIFY2(moved.moved, qPrintable(moved.error));
            const QStringList inTrash = QDir(homeTrash() + "files").entryList(QDir::Files);
            QCOMPARE(inTrash.size(), 1);
            const QString trashed = inTrash.first();
            QVERIFY2(trashed.size() > lead.size() + 80 && name.startsWith(trashed), qPrintable(lead + ": " + trashed));
            QCOMPARE(moved.where, homeTrash() + "files/" + trashed);
            QCOMPARE(readFile(moved.where), QByteArray("emoji"));
            QVERIFY(QFileInfo::exists(homeTrash() + "info/" + trashed + ".trashinfo"));
            clearTrash();
        }
    }

    // The volume is the one the entry itself lies on: a link on the home volume to a folder of another goes to
    // the home trash and makes nothing on the other; what lies on the other volume goes to that volume's own
    // trash (an administrator's shared ".Trash" when there is one), a link there too.
    void entriesGoToTheTrashOfTheVolumeTheyLieOn()
    {
        const TwoVolumes volumes{work + "/volume"};
        QVERIFY(writeFile(volumes.volume + "/target/keep.txt", "target"));
        QVERIFY(writeFile(work + "/home-target/keep.txt", "home"));
        QVERIFY(QFile::link(volumes.volume + "/target", work + "/link"));

        const DesktopTrash::Result link = DesktopTrash::moveToTrash(work + "/link", volumes.deviceOf());
        QVERIFY2(link.moved, qPrintable(link.error));
        QCOMPARE(link.where, homeTrash() + "files/link");
        QVERIFY(QFileInfo(link.where).isSymLink());
        QCOMPARE(readFile(volumes.volume + "/target/keep.txt"), QByteArray("target"));
        QCOMPARE(QDir(volumes.volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"target"});

        QVERIFY(writeFile(volumes.volume + "/target/deep/on-volume.txt", "volume"));
        QVERIFY(QFile::link(work + "/home-target", volumes.volume + "/target/back"));
        for (const QString& name : {QString("deep/on-volume.txt"), QString("back")}) {
            const DesktopTrash::Result moved =
                DesktopTrash::moveToTrash(volumes.volume + "/target/" + name, volumes.deviceOf());
            QVERIFY2(moved.moved, qPrintable(name + ": " + moved.error));
            QCOMPARE(moved.where, volumes.volume + "/.Trash-" + uid() + "/files/" + QFileInfo(name).fileName());
        }
        QCOMPARE(readFile(volumes.volume + "/.Trash-" + uid() + "/files/on-volume.txt"), QByteArray("volume"));
        QVERIFY(QFileInfo(volumes.volume + "/.Trash-" + uid() + "/files/back").isSymLink());
        QCOMPARE(readFile(work + "/home-target/keep.txt"), QByteArray("home"));
        QVERIFY(QFileInfo::exists(volumes.volume + "/.Trash-" + uid() + "/info/on-volume.txt.trashinfo"));
        QVERIFY(!QFileInfo::exists(homeTrash() + "files/on-volume.txt"));

        QVERIFY(QDir().mkpath(volumes.volume + "/.Trash"));
        QVERIFY(::chmod(QFile::encodeName(volumes.volume + "/.Trash").constData(), 01777) == 0);
        QVERIFY(writeFile(volumes.volume + "/shared.txt", "shared"));
        const DesktopTrash::Result shared =
            DesktopTrash::moveToTrash(volumes.volume + "/shared.txt", volumes.deviceOf());
        QVERIFY2(shared.moved, qPrintable(shared.error));
        QCOMPARE(shared.where, volumes.volume + "/.Trash/" + uid() + "/files/shared.txt");
    }

    // The home trash may be a link of the user's to another volume: what lies there goes into it, and what
    // lies on the home folder's volume goes to that volume's own trash, never across devices.
    void aHomeTrashLinkedToAnotherVolume()
    {
        const QString root = QString::fromStdString(testenv::root());
        const QString volume = work + "/volume";
        // The test's folder is the home volume's top; the second volume lies inside it.
        const DesktopTrash::DeviceOf deviceOf = [root, volume](const QString& path) -> std::optional<std::uint64_t> {
            struct stat info{};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return std::nullopt;
            if (path == volume || path.startsWith(volume + '/'))
                return 2;
            return path == root || path.startsWith(root + '/') ? 1 : 3;
        };
        QVERIFY(QDir().mkpath(volume + "/home-trash"));
        QVERIFY(QDir().mkpath(QFileInfo(QDir::cleanPath(homeTrash())).path()));
        QVERIFY(QFile::link(volume + "/home-trash", QDir::cleanPath(homeTrash())));
        QVERIFY(writeFile(volume + "/there.txt", "there"));
        QVERIFY(writeFile(work + "/here.txt", "here"));

        const DesktopTrash::Result there = DesktopTrash::moveToTrash(volume + "/there.txt", deviceOf);
        QVERIFY2(there.moved, qPrintable(there.error));
        QCOMPARE(there.where, homeTrash() + "files/there.txt");
        QCOMPARE(readFile(volume + "/home-trash/files/there.txt"), QByteArray("there"));
        QVERIFY(!QFileInfo::exists(volume + "/.Trash-" + uid()));

        const QString homeVolumeTrash = root + "/.Trash-" + uid();
        const DesktopTrash::Result here = DesktopTrash::moveToTrash(work + "/here.txt", deviceOf);
        const QByteArray inHomeVolumeTrash = readFile(homeVolumeTrash + "/files/here.txt");
        QDir(homeVolumeTrash).removeRecursively();
        QVERIFY2(here.moved, qPrintable(here.error));
        QCOMPARE(here.where, homeVolumeTrash + "/files/here.txt");
        QCOMPARE(inHomeVolumeTrash, QByteArray("here"));
        QVERIFY(!QFileInfo::exists(volume + "/home-trash/files/here.txt"));
    }

    // The same on two real volumes, where /dev/shm is one: the link lands in the home trash, and no
    // ".Trash-<uid>" appears beside the target.
    void aLinkToAFolderOnAnotherRealVolume()
    {
        const QString other = "/dev/shm/travex-trash-" + QString::number(::getpid());
        const QString volumeTrash = "/dev/shm/.Trash-" + uid();
        if (!QDir().mkpath(other + "/target") || deviceOf(other) == deviceOf(work))
            QSKIP("no second file system at /dev/shm");
        if (QFileInfo::exists(volumeTrash))
            QSKIP("/dev/shm has a trash already");
        QVERIFY(writeFile(other + "/target/keep.txt", "target"));
        QVERIFY(QFile::link(other + "/target", work + "/link"));
        const DesktopTrash::Result link = DesktopTrash::moveToTrash(work + "/link");
        const bool madeThere = QFileInfo::exists(volumeTrash);
        QDir(volumeTrash).removeRecursively();
        QCOMPARE(readFile(other + "/target/keep.txt"), QByteArray("target"));
        QDir(other).removeRecursively();
        QVERIFY(!madeThere);
        QVERIFY2(link.moved, qPrintable(link.error));
        QVERIFY(QFileInfo(homeTrash() + "files/link").isSymLink());
    }

    // What the trash cannot take stays where it is, whole, and the reason says why; nothing is left half in
    // the trash, and the call always returns.
    void whatTheTrashCannotTakeStays_data()
    {
        QTest::addColumn<QString>("blocker");  // made a plain file where the trash needs a folder
        QTest::addColumn<QString>("entry");    // relative to the test folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QString() << "gone.txt"
                                 << "it is not there any more";
        QTest::newRow("home trash blocked") << "Trash" << "stays.txt"
                                            << "the trash cannot be used";
        QTest::newRow("info folder blocked") << "Trash/info" << "stays.txt"
                                             << "it cannot be moved to the trash";
        QTest::newRow("files folder blocked") << "Trash/files" << "stays.txt"
                                              << "it cannot be moved to the trash";
        QTest::newRow("volume trash blocked") << "volume/.Trash-" + uid() << "volume/stays.txt"
                                              << "the trash of its volume cannot be used";
        QTest::newRow("read-only info folder") << "read-only" << "stays.txt"
                                               << "it cannot be moved to the trash";
    }
    void whatTheTrashCannotTakeStays()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        const TwoVolumes volumes{work + "/volume"};
        QVERIFY(QDir().mkpath(volumes.volume));
        const QString path = work + "/" + entry;
        if (!entry.startsWith("gone"))
            QVERIFY(writeFile(path, "stays"));
        if (blocker == "read-only") {
            if (::geteuid() == 0)
                QSKIP("the super-user writes into a read-only folder");
            QVERIFY(QDir().mkpath(homeTrash() + "info"));
            QVERIFY(QFile::setPermissions(homeTrash() + "info", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (!blocker.isEmpty()) {
            const QString at = blocker.startsWith("volume") ? work + "/" + blocker : homeTrash() + blocker.mid(6);
            QVERIFY(writeFile(blocker == "Trash" ? QDir::cleanPath(homeTrash()) : at, "in the way"));
        }

        const DesktopTrash::Result result = DesktopTrash::moveToTrash(path, volumes.deviceOf());
        QFile::setPermissions(homeTrash() + "info", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
        QVERIFY(!result.moved);
        QCOMPARE(result.error, reason);
        QVERIFY(result.where.isEmpty());
        if (!entry.startsWith("gone"))
            QCOMPARE(readFile(path), QByteArray("stays"));
        const QStringList leftInInfo = QDir(homeTrash() + "info").entryList(QDir::Files);
        QVERIFY2(leftInInfo.isEmpty(), qPrintable(leftInInfo.join(", ")));
    }
};

TRAVEX_QTEST_MAIN(TestDesktopTrash)
#include "tst_desktoptrash.moc"
