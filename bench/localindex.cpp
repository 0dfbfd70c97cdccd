// Cost of the local index, side by side with what the same work costs elsewhere, measured in one run:
//  - first build against walking the tree and reading every byte once (the least any checksummed
//    index can cost), and its peak memory;
//  - the start-up update that finds no change, against the first build and against rsync's rescan
//    of the same unchanged tree (rsync -a onto a copy of it: a stat of every entry, no reading);
//  - the start-up update that finds a few changes (files rewritten, added in an existing folder and in
//    a new one): the path that edits the index in memory and writes it again, against the first
//    build and the restart with no change, and its peak memory;
//  - one large file copied by the copy engine, against cp.
// Each index figure is the median of three runs, each run in a process of its own (so its peak
// memory is its own), once with TZ=UTC and once without TZ, as users run it (every local-time
// conversion may then look at /etc/localtime). Then, as before: a few large files and files moved
// into a watched workgroup.
//
// With --largest it only finds the largest workgroup whose full index text still fits one "setindex"
// message, on index texts made the way the index writes them (no files needed): 100 files per folder,
// names of 20-30 characters, sizes and times spread, distinct checksums, under a home-folder path.
//
// Usage: localindex [--files N | --full] [--copy-mib M] [--quick] [--index-only] | --largest
//   default 20,000 files of 4 KiB; --full: 100,000; --copy-mib: size of the copied file (1024).
//   --quick: 2,000 files, a 64 MiB copy, small extra cases. --index-only: the index rows alone, no
//   copy, large files or watcher case.
#include "indexjsonwriter.h"
#include "indexnode.h"
#include "indexpayload.h"
#include "indextimezone.h"
#include "log/logger.h"
#include "qfilecopier.h"
#include "qtravexlocaldata.h"
#include "testenv.h"

#include "benchcommon.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

long peakMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double best(int runs, const std::function<void()>& work)
{
    double result = 1e30;
    for (int i = 0; i < runs; ++i)
        result = std::min(result, bench::seconds(work));
    return result;
}

void makeSmallFiles(const QString& folder, int count, int perFolder, int size)
{
    for (int i = 0; i < count; ++i) {
        const QString dir = folder + QString("/d%1").arg(i / perFolder, 4, 10, QLatin1Char('0'));
        if (i % perFolder == 0)
            QDir().mkpath(dir);
        QFile file(dir + QString("/f%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        QByteArray content(size, char('a' + i % 26));
        content.replace(0, 8, QByteArray::number(i).leftJustified(8, ' '));
        file.write(content);
    }
}

void makeLargeFiles(const QString& folder, int count, qint64 size)
{
    QDir().mkpath(folder);
    QByteArray block(1 << 20, 'x');
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QString("/large%1.bin").arg(i));
        file.open(QIODevice::WriteOnly);
        for (qint64 written = 0; written < size; written += block.size()) {
            block[0] = char(written >> 20);
            file.write(block);
        }
    }
}

// The baseline: every entry visited, every byte read once.
qint64 walkAndRead(const QString& folder)
{
    qint64 total = 0;
    static QByteArray buffer(1 << 16, 0);
    QDirIterator it(folder, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isFile())
            continue;
        QFile file(it.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        qint64 n;
        while ((n = file.read(buffer.data(), buffer.size())) > 0)
            total += n;
    }
    return total;
}

void setGroups(const QString& parent, const QStringList& names)
{
    QSettings settings;
    settings.remove("PublicGroup");
    settings.beginGroup("PublicGroup");
    for (const QString& name : names)
        settings.setValue(name, parent);
}

QTravexLocalDataSettings settingsFor(const QString& parent)
{
    QTravexLocalDataSettings s;
    s.dataRoot = parent;
    s.publicIndexPath = parent + ".data/public.json";
    return s;
}

qint64 modifiedNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// One measurement in this process; prints "RESULT <seconds> <peak KiB> <extra>".
int runChild(const QString& kind, const QString& parent)
{
    const QString indexPath = parent + ".data/public.json";
    setGroups(parent, {"G"});
    double elapsed = 0;
    long extra = 0;
    if (kind == "walk") {
        elapsed = bench::seconds([&] { walkAndRead(parent + "G"); });
    } else if (kind == "build") {
        QFile::remove(indexPath);
        elapsed = bench::seconds([&] {
            QTravexLocalData data(settingsFor(parent));
            data.onBuildLocalData();
        });
        extra = long(QFileInfo(indexPath).size() / 1024);
    } else if (kind == "restart") {
        const qint64 before = modifiedNs(indexPath);
        elapsed = bench::seconds([&] {
            QTravexLocalData data(settingsFor(parent));
            data.onBuildLocalData();
        });
        extra = modifiedNs(indexPath) != before ? 1 : 0;  // the index file was written
    } else if (kind == "restart-changed") {
        // A few changes since the index was written, made before the clock starts: files grown by a
        // byte (so their size differs whatever their time), files added beside others and in a new
        // folder. Names carry the process id, so every run adds new ones.
        const QString group = parent + "G/";
        const QString tag = QString::number(QCoreApplication::applicationPid());
        const QStringList folders = QDir(group).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (int i = 0; i < 10 && i < folders.size(); ++i) {
            const QString dir = group + folders[i * folders.size() / 10] + "/";
            const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
            if (!files.isEmpty()) {
                QFile file(dir + files.first());
                if (file.open(QIODevice::Append))
                    file.write("+");
            }
            QFile added(dir + "added-" + tag + ".txt");
            if (added.open(QIODevice::WriteOnly))
                added.write(QByteArray(4096, 'n'));
        }
        QDir().mkpath(group + "new-" + tag);
        for (int i = 0; i < 10; ++i) {
            QFile added(group + "new-" + tag + QString("/n%1.txt").arg(i));
            if (added.open(QIODevice::WriteOnly))
                added.write(QByteArray(4096, char('a' + i)));
        }
        const qint64 before = modifiedNs(indexPath);
        elapsed = bench::seconds([&] {
            QTravexLocalData data(settingsFor(parent));
            data.onBuildLocalData();
        });
        extra = modifiedNs(indexPath) != before ? 1 : 0;
    } else {
        return 2;
    }
    std::printf("RESULT %.6f %ld %ld\n", elapsed, peakMemoryKiB(), extra);
    return 0;
}

struct ChildResult
{
    double seconds = -1;
    long peakKiB = -1;
    long extra = 0;
};

ChildResult child(const QString& self, const QString& kind, const QString& parent, bool withTz)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (withTz)
        env.insert("TZ", "UTC");
    else
        env.remove("TZ");
    process.setProcessEnvironment(env);
    process.start(self, {"--child", kind, parent, withTz ? "tz" : "no-tz"});
    ChildResult result;
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return result;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 4 && parts[0] == "RESULT") {
            result.seconds = parts[1].toDouble();
            result.peakKiB = parts[2].toLong();
            result.extra = parts[3].toLong();
        }
    }
    return result;
}

double timeCommand(const QString& program, const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

struct TableColumn
{
    double walk = -1, build = -1, restart = -1, changed = -1, rsync = -1;
    long buildPeakKiB = -1, restartPeakKiB = -1, changedPeakKiB = -1, indexKiB = -1;
    int restartsThatWrote = 0, changedThatWrote = 0;
};

TableColumn measureColumn(const QString& self, const QString& parent, bool withTz, bool haveRsync)
{
    std::vector<double> walk, build, restart, changed, rsync;
    std::vector<double> buildPeak, restartPeak, changedPeak;
    TableColumn column;
    for (int rep = 0; rep < 3; ++rep) {
        walk.push_back(child(self, "walk", parent, withTz).seconds);
        // A file whose times are younger than the settle time when it is stamped is read again at the next
        // start (its stamp vouches for nothing yet): the files made and changed just before are left to
        // settle, so the restart is one of files at rest, as after any pause of a few seconds.
        QThread::msleep(static_cast<unsigned long>(QTravexLocalDataSettings().stampSettleMs + 100));
        const ChildResult b = child(self, "build", parent, withTz);
        build.push_back(b.seconds);
        buildPeak.push_back(double(b.peakKiB));
        column.indexKiB = b.extra;
        const ChildResult r = child(self, "restart", parent, withTz);
        restart.push_back(r.seconds);
        restartPeak.push_back(double(r.peakKiB));
        column.restartsThatWrote += int(r.extra);
        const ChildResult c = child(self, "restart-changed", parent, withTz);
        changed.push_back(c.seconds);
        changedPeak.push_back(double(c.peakKiB));
        column.changedThatWrote += int(c.extra);
        if (haveRsync)
            rsync.push_back(timeCommand("rsync", {"-a", "--delete", parent + "G/", parent + "mirror/"}));
    }
    column.walk = bench::median(walk);
    column.build = bench::median(build);
    column.restart = bench::median(restart);
    column.changed = bench::median(changed);
    column.rsync = haveRsync ? bench::median(rsync) : -1;
    column.buildPeakKiB = long(bench::median(buildPeak));
    column.restartPeakKiB = long(bench::median(restartPeak));
    column.changedPeakKiB = long(bench::median(changedPeak));
    return column;
}

QString ratio(double a, double b)
{
    return a > 0 && b > 0 ? QString::number(a / b, 'f', 2) + "x" : QString("n/a");
}

void printRow(const char* what, const QString& utc, const QString& noTz, const char* goal)
{
    std::printf("| %-62s | %-12s | %-12s | %-8s |\n", what, qPrintable(utc), qPrintable(noTz), goal);
}

// The copy engine against cp on one large file: median of three, alternating.
void copyRow(const QString& work, qint64 mib, double& copierSeconds, double& cpSeconds)
{
    const QString source = work + "/copy-source.bin";
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 0);
        quint64 seed = 0x9E3779B97F4A7C15ull;
        for (qint64 i = 0; i < mib; ++i) {
            for (int j = 0; j + 8 <= block.size(); j += 8) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                memcpy(block.data() + j, &seed, 8);
            }
            file.write(block);
        }
    }
    ::sync();
    std::vector<double> ours, theirs;
    for (int rep = 0; rep < 3; ++rep) {
        const QString cpTarget = work + "/copy-cp.bin";
        theirs.push_back(timeCommand("cp", {source, cpTarget}));
        QFile::remove(cpTarget);
        ::sync();
        const QString target = work + "/copy-ours.bin";
        QFileCopier copier;
        QEventLoop loop;
        bool failed = true;
        QObject::connect(&copier, &QFileCopier::done, [&](bool error) {
            failed = error;
            loop.quit();
        });
        QElapsedTimer timer;
        timer.start();
        copier.copy(source, target, QFileCopier::NonInteractive);
        loop.exec();
        const double elapsed = timer.nsecsElapsed() / 1e9;
        ours.push_back(failed || QFileInfo(target).size() != (mib << 20) ? -1 : elapsed);
        QFile::remove(target);
        ::sync();
    }
    QFile::remove(source);
    copierSeconds = bench::median(ours);
    cpSeconds = bench::median(theirs);
}

void table(const QString& self, const QString& root, int files, qint64 copyMib, bool indexOnly)
{
    const QString parent = root + "/t/";
    QDir().mkpath(parent + ".data");
    std::printf("making %d files of 4 KiB...\n", files);
    std::fflush(stdout);
    makeSmallFiles(parent + "G", files, 100, 4096);
    const bool haveRsync = !QStandardPaths::findExecutable("rsync").isEmpty();
    if (haveRsync)
        timeCommand("cp", {"-a", parent + "G", parent + "mirror"});

    const TableColumn utc = measureColumn(self, parent, true, haveRsync);
    const TableColumn noTz = measureColumn(self, parent, false, haveRsync);
    double copier = -1, cp = -1;
    if (!indexOnly)
        copyRow(root, copyMib, copier, cp);

    std::printf("\n%d files of 4 KiB, index file %ld KiB; medians of three runs\n", files, utc.indexKiB);
    printRow("what", "TZ=UTC", "TZ unset", "goal");
    printRow("first build / walk and read every byte", ratio(utc.build, utc.walk), ratio(noTz.build, noTz.walk),
             "<= 2x");
    printRow("first build, peak memory", QString("%1 MiB").arg(utc.buildPeakKiB / 1024),
             QString("%1 MiB").arg(noTz.buildPeakKiB / 1024), "< 150 MiB");
    printRow("restart with no change / first build", ratio(utc.restart, utc.build), ratio(noTz.restart, noTz.build),
             "<= 0.3x");
    printRow("restart with no change / rsync's rescan of the same tree", ratio(utc.restart, utc.rsync),
             ratio(noTz.restart, noTz.rsync), "<= 1x");
    printRow("restart with a few changes / first build", ratio(utc.changed, utc.build),
             ratio(noTz.changed, noTz.build), "-");
    printRow("restart with a few changes / restart with no change", ratio(utc.changed, utc.restart),
             ratio(noTz.changed, noTz.restart), "-");
    printRow("restart with a few changes, peak memory", QString("%1 MiB").arg(utc.changedPeakKiB / 1024),
             QString("%1 MiB").arg(noTz.changedPeakKiB / 1024), "-");
    printRow("restart with a few changes, peak / first build peak",
             ratio(double(utc.changedPeakKiB), double(utc.buildPeakKiB)),
             ratio(double(noTz.changedPeakKiB), double(noTz.buildPeakKiB)), "-");
    printRow(qPrintable(QString("copy of one %1 MiB file / cp").arg(copyMib)), ratio(copier, cp), "-", "<= 1.2x");
    std::printf("seconds (TZ=UTC | TZ unset): walk+read %.3f | %.3f, first build %.3f | %.3f, restart %.3f | %.3f, "
                "rsync %.3f | %.3f; copier %.3f, cp %.3f\n",
                utc.walk, noTz.walk, utc.build, noTz.build, utc.restart, noTz.restart, utc.rsync, noTz.rsync, copier,
                cp);
    std::printf("restart peak memory %ld | %ld MiB; restarts that wrote the index file: %d | %d of 3%s\n",
                utc.restartPeakKiB / 1024, noTz.restartPeakKiB / 1024, utc.restartsThatWrote,
                noTz.restartsThatWrote, haveRsync ? "" : "; rsync not installed: no rescan figure");
    std::printf("restart with changes: %.3f | %.3f s; it wrote the index file %d | %d of 3 times\n", utc.changed,
                noTz.changed, utc.changedThatWrote, noTz.changedThatWrote);
    std::fflush(stdout);
    QDir(parent).removeRecursively();
}

void buildCase(const char* label, const QString& parent, const std::function<void(const QString&)>& make)
{
    QDir().mkpath(parent + ".data");
    make(parent + "G");
    setGroups(parent, {"G"});
    const QString indexPath = parent + ".data/public.json";

    const double baseline = best(3, [&] { walkAndRead(parent + "G"); });
    const double build = best(3, [&] {
        QFile::remove(indexPath);
        QTravexLocalData data(settingsFor(parent));
        data.onBuildLocalData();
    });
    std::printf("%-28s walk+read %8.3f s | first build %8.3f s, ratio %6.2f | peak %ld MiB\n", label, baseline,
                build, build / baseline, peakMemoryKiB() / 1024);
    std::fflush(stdout);
    QDir(parent).removeRecursively();
}

void watcherCase(const QString& parent, int count)
{
    QDir().mkpath(parent + ".data");
    QDir().mkpath(parent + "G");
    setGroups(parent, {"G"});
    // Staged on the same file system, then moved in one by one: they appear whole.
    const QString staging = parent + "staging";
    QDir().mkpath(staging);
    for (int i = 0; i < count; ++i) {
        QFile file(staging + QString("/f%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1024, char('a' + i % 26)));
    }
    const double baseline = best(3, [&] { walkAndRead(staging); });

    auto* data = new QTravexLocalData(settingsFor(parent));
    std::atomic<int> reported{0};
    std::atomic<int> messages{0};
    std::atomic<bool> built{false};
    QObject::connect(data, &QTravexLocalData::buildFinished, data, [&] { built = true; }, Qt::DirectConnection);
    QObject::connect(
        data, &QTravexLocalData::sendLocalData, data,
        [&](bool isUpdate, char, char, QString text, bool) {
            if (!isUpdate)
                return;
            ++messages;
            reported += text.count(QLatin1String("\"action\": \"0\""));
        },
        Qt::DirectConnection);
    QThread thread;
    data->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, data, &QObject::deleteLater);
    thread.start();
    QMetaObject::invokeMethod(data, "onBuildLocalData", Qt::QueuedConnection);
    while (!built)
        QThread::msleep(1);

    QElapsedTimer timer;
    timer.start();
    const QStringList names = QDir(staging).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        QFile::rename(staging + "/" + name, parent + "G/" + name);
    const double moved = timer.nsecsElapsed() / 1e9;
    while (reported < count && timer.elapsed() < 600000)
        QThread::msleep(1);
    const double elapsed = timer.nsecsElapsed() / 1e9;
    thread.requestInterruption();
    thread.quit();
    thread.wait();
    std::printf("%-28s walk+read %8.3f s | moved in %.3f s, all %d in change messages after %8.3f s "
                "(%d messages), ratio %6.2f | peak %ld MiB\n",
                qPrintable(QString("watcher, %1 small files").arg(count)), baseline, moved, int(reported), elapsed,
                int(messages), elapsed / baseline, peakMemoryKiB() / 1024);
    std::fflush(stdout);
}

// The full index text of one workgroup of `files` files, as the index writes it.
QString syntheticIndex(int files)
{
    std::string text;
    IndexJsonWriter writer(text);
    writer.begin(IndexKey::Data);
    const std::string root = "/home/someone/Trav.ex/Team";
    writer.begin("Team");
    writer.value(IndexKey::IsDir, "true");
    writer.value(IndexKey::ModifiedTime, "2024-05-02T10:11:12");
    writer.value(IndexKey::RemotePath, root);
    writer.value(IndexKey::Size, "4096");
    writer.begin(IndexKey::Childrens);
    quint64 seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const char* words[] = {"Report", "Invoice", "Photo", "Draft", "Notes", "Budget", "Plan", "Scan"};
    for (int folder = 0; folder * 100 < files; ++folder) {
        const std::string name = "Project " + std::to_string(1000 + folder);
        writer.begin(name);
        writer.value(IndexKey::IsDir, "true");
        writer.value(IndexKey::ModifiedTime, "2024-05-02T10:11:12");
        writer.value(IndexKey::RemotePath, root + "/" + name);
        writer.value(IndexKey::Size, "4096");
        writer.begin(IndexKey::Childrens);
        for (int i = folder * 100; i < std::min(files, folder * 100 + 100); ++i) {
            const std::string file = std::string(words[next() % 8]) + " 2024-" + std::to_string(10 + next() % 3) +
                                     " final " + std::to_string(100000 + i) + ".pdf";
            const qint64 time = 1704067200 + qint64(next() % (365 * 86400));
            writer.begin(file);
            writer.value(IndexKey::IsDir, "false");
            writer.value(IndexKey::ModifiedTime,
                         IndexTimeZone().text(time).toStdString());
            writer.value(IndexKey::RemotePath, root + "/" + name + "/" + file);
            writer.value(IndexKey::Size, std::to_string(next() % 10000000));
            writer.value(IndexKey::Checksum,
                         QCryptographicHash::hash(QByteArray::number(qulonglong(next())), QCryptographicHash::Md5)
                             .toHex()
                             .toStdString());
            writer.end();
        }
        writer.end();
        writer.end();
    }
    writer.end();
    writer.end();
    writer.end();
    writer.finish();
    return QString::fromStdString(text);
}

void largestWorkgroup()
{
    int fits = 1000;
    int tooLarge = 400000;
    while (tooLarge - fits > 100) {
        const int files = (fits + tooLarge) / 2;
        const qint64 size = IndexPayload::compress(syntheticIndex(files)).size();
        std::printf("  %6d files: %8lld bytes compressed\n", files, static_cast<long long>(size));
        std::fflush(stdout);
        (size <= IndexPayload::kMaxCompressedSize ? fits : tooLarge) = files;
    }
    const QString text = syntheticIndex(fits);
    std::printf("largest workgroup that fits one message: about %d files (index text %lld KiB, %lld bytes "
                "compressed, limit %lld)\n",
                fits, static_cast<long long>(text.toUtf8().size() / 1024),
                static_cast<long long>(IndexPayload::compress(text).size()),
                static_cast<long long>(IndexPayload::kMaxCompressedSize));
}

void setUp(int& argc, char** argv, bool keepTz)
{
    testenv::isolate();
    if (!keepTz) {
        ::unsetenv("TZ");
        ::tzset();
    }
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    QCoreApplication::setOrganizationName("Travex");
    QCoreApplication::setApplicationName("Trav.ex");
    const QString root = QString::fromStdString(testenv::root());
    QDir().mkpath(root + "/logs");
    LogRegistry::SetLogDir((root + "/logs").toStdString());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // debug lines
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Before the set-up changes the working folder.
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    if (args.value(0) == "--child") {
        setUp(argc, argv, args.value(3) == "tz");
        return runChild(args.value(1), args.value(2));
    }
    const bool quick = args.contains("--quick");
    int files = quick ? 2000 : 20000;
    if (args.contains("--full"))
        files = 100000;
    if (args.indexOf("--files") >= 0)
        files = std::max(1, args.value(args.indexOf("--files") + 1).toInt());
    qint64 copyMib = quick ? 64 : 1024;
    if (args.indexOf("--copy-mib") >= 0)
        copyMib = std::max(1, args.value(args.indexOf("--copy-mib") + 1).toInt());

    setUp(argc, argv, true);
    if (args.contains("--largest")) {
        largestWorkgroup();
        return 0;
    }
    const QString root = QString::fromStdString(testenv::root());
    const bool indexOnly = args.contains("--index-only");
    table(self, root, files, copyMib, indexOnly);
    if (indexOnly)
        return 0;
    std::printf("\n");
    buildCase(quick ? "build 4 x 16 MiB files" : "build 4 x 256 MiB files", root + "/l/",
              [&](const QString& g) { makeLargeFiles(g, 4, quick ? (16LL << 20) : (256LL << 20)); });
    watcherCase(root + "/w/", quick ? 1000 : 10000);
    return 0;
}
