// Cost of the local index against the least any checksummed index can cost: walking the tree and
// reading every byte once. Figures:
//  - first build of 10,000 and of 100,000 small files and of a few large files, against that baseline;
//  - the start-up update that finds no change, against the first build (a walk, not a rehash);
//  - 10,000 small files moved into a watched workgroup folder until the change messages name them all;
//  - peak memory (resident high-water mark) of each phase; every phase runs in a process of its own.
// Usage: localindex [--quick]   (--quick: a tenth of the file counts and smaller large files)
#include "logger.h"
#include "qtravexlocaldata.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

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

double seconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

double best(int runs, const std::function<void()>& work)
{
    double result = 1e30;
    for (int i = 0; i < runs; ++i)
        result = std::min(result, seconds(work));
    return result;
}

void makeSmallFiles(const QString& folder, int count, int perFolder)
{
    for (int i = 0; i < count; ++i) {
        const QString dir = folder + QString("/d%1").arg(i / perFolder, 4, 10, QLatin1Char('0'));
        if (i % perFolder == 0)
            QDir().mkpath(dir);
        QFile file(dir + QString("/f%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        QByteArray content(1024, char('a' + i % 26));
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
    const long buildPeak = peakMemoryKiB();
    const double update = best(3, [&] {
        QTravexLocalData data(settingsFor(parent));
        data.onBuildLocalData();
    });
    std::printf("%-28s walk+read %8.3f s | first build %8.3f s, ratio %6.2f | unchanged start-up update %8.3f s, "
                "ratio to build %5.3f | peak %ld MiB | index %lld KiB\n",
                label, baseline, build, build / baseline, update, update / build, buildPeak / 1024,
                QFileInfo(indexPath).size() / 1024);
    std::fflush(stdout);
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
                count == 10000 ? "watcher, 10,000 small files" : "watcher, small files", baseline, moved, int(reported), elapsed, int(messages),
                elapsed / baseline, peakMemoryKiB() / 1024);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const bool quick = args.contains("--quick");
    const int phase = args.indexOf("--phase") >= 0 ? args.value(args.indexOf("--phase") + 1).toInt() : 0;
    if (phase == 0) {
        // Each phase in a fresh process, so its peak memory is its own.
        for (int p = 1; p <= 4; ++p) {
            QStringList childArgs{"--phase", QString::number(p)};
            if (quick)
                childArgs << "--quick";
            if (QProcess::execute(QString::fromLocal8Bit(argv[0]), childArgs) != 0)
                return 1;
        }
        return 0;
    }

    testenv::isolate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Travex");
    QCoreApplication::setApplicationName("Trav.ex");
    const QString root = QString::fromStdString(testenv::root());
    QDir().mkpath(root + "/logs");
    LogRegistry::SetLogDir((root + "/logs").toStdString());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // debug lines

    const int small = quick ? 1000 : 10000;
    const int many = quick ? 10000 : 100000;
    const qint64 large = quick ? (16LL << 20) : (256LL << 20);
    switch (phase) {
    case 1:
        buildCase(quick ? "build 1,000 small files" : "build 10,000 small files", root + "/s/",
                  [&](const QString& g) { makeSmallFiles(g, small, 100); });
        break;
    case 2:
        buildCase(quick ? "build 10,000 small files" : "build 100,000 small files", root + "/m/",
                  [&](const QString& g) { makeSmallFiles(g, many, 100); });
        break;
    case 3:
        buildCase(quick ? "build 4 x 16 MiB files" : "build 4 x 256 MiB files", root + "/l/",
                  [&](const QString& g) { makeLargeFiles(g, 4, large); });
        break;
    default:
        watcherCase(root + "/w/", small);
    }
    return 0;
}
