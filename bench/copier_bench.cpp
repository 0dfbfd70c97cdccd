// Copy engine against `cp` on the same data in the same run: one big file and many small files,
// plus progress reports per second and cancel latency.
//
//   copier_bench [big file MiB = 1024] [small file count = 10000]
//
// Everything lives in a temporary folder that is removed at the end.
#include "qfilecopier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

// Outcome of one engine copy; ms stays -1 and error stays true unless the done signal arrives, so
// a run that never finishes reads as a failure.
struct CopierRun
{
    qint64 ms = -1;
    int progressSignals = 0;
    bool error = true;
};

// State of an xorshift generator that all generated files share, so every file and block gets
// different bytes; it must not be zero, since a zero state stays zero.
quint64 g_seed = 0x9E3779B97F4A7C15ull;

void fillRandom(char* data, qint64 size)
{
    // Only whole 8-byte words are filled; every size passed here (1 MiB blocks, 4096-byte files)
    // is a multiple of 8.
    for (qint64 i = 0; i + 8 <= size; i += 8) {
        // One xorshift64 step with shifts 13, 7 and 17 advances the shared state.
        g_seed ^= g_seed << 13;
        g_seed ^= g_seed >> 7;
        g_seed ^= g_seed << 17;
        memcpy(data + i, &g_seed, 8);
    }
}

bool writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<char> block(1 << 20);
    // Writes in blocks of at most 1 MiB, each refilled with fresh random bytes; a 2.5 MiB file
    // takes blocks of 1, 1 and 0.5 MiB.
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, qint64(block.size()));
        fillRandom(block.data(), n);
        if (file.write(block.data(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

void removePath(const QString& path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    ::sync();  // neither side pays for the other's write-back
}

// The time covers starting the cp process as well as the copy; a failed start or a nonzero exit
// gives -1.
qint64 runCp(const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess cp;
    cp.start(QStringLiteral("cp"), args);
    if (!cp.waitForFinished(-1) || cp.exitCode() != 0)
        return -1;
    return timer.elapsed();
}

// Runs one copy inside a local event loop that the done signal quits, so this returns only after
// the engine reports done, with the progress signals counted on the way.
CopierRun runCopier(const QString& source, const QString& destination, int progressInterval = 500)
{
    CopierRun run;
    QFileCopier copier;
    copier.setProgressInterval(progressInterval);
    QEventLoop loop;
    QObject::connect(&copier, &QFileCopier::progress, [&] { ++run.progressSignals; });
    QObject::connect(&copier, &QFileCopier::done, [&](bool error) {
        run.error = error;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    copier.copy(source, destination, QFileCopier::NonInteractive);
    loop.exec();
    run.ms = timer.elapsed();
    return run;
}

// Sums the sizes of regular files below path, hidden ones included; a directory adds nothing of
// its own, so the total checks that a copy holds all the bytes.
qint64 treeSize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return info.size();
    qint64 total = 0;
    for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        total += treeSize(entry.filePath());
    return total;
}

// Best of `rounds` for each side, alternating so both meet the same cache and disk state.
bool compare(const char* label, const QString& source, const QString& work, int rounds)
{
    qint64 bestCp = -1;
    CopierRun bestCopier;
    const qint64 expected = treeSize(source);
    for (int round = 0; round < rounds; ++round) {
        // The target is removed after every round, so cp -r creates cp-out as the copy itself
        // instead of nesting the source inside it.
        const QString cpTarget = work + QStringLiteral("/cp-out");
        const qint64 cpMs = runCp({QStringLiteral("-r"), source, cpTarget});
        if (cpMs < 0 || treeSize(cpTarget) != expected) {
            std::printf("%s: cp failed\n", label);
            return false;
        }
        // Removed and synced before the engine runs, so its copy does not share disk or write-back
        // work with cp's output.
        removePath(cpTarget);
        const QString ourTarget = work + QStringLiteral("/copier-out");
        const CopierRun run = runCopier(source, ourTarget);
        if (run.error || treeSize(ourTarget) != expected) {
            std::printf("%s: copier failed\n", label);
            return false;
        }
        removePath(ourTarget);
        // Keeps the fastest run of each side: with cp rounds of 900 and 850 ms, 850 is reported.
        if (bestCp < 0 || cpMs < bestCp)
            bestCp = cpMs;
        if (bestCopier.ms < 0 || run.ms < bestCopier.ms)
            bestCopier = run;
    }
    // The divisor has a floor of 1 ms so a 0 ms cp run cannot divide by zero; copier 1100 ms
    // against cp 1000 ms prints 1.10.
    std::printf("%s: cp %lld ms, copier %lld ms, ratio copier/cp %.2f\n", label, static_cast<long long>(bestCp),
                static_cast<long long>(bestCopier.ms), double(bestCopier.ms) / double(std::max<qint64>(1, bestCp)));
    return true;
}

// Progress reports per second of copying, against the rate the interval asks for.
void progressRate(const QString& source, const QString& work, int interval)
{
    const QString target = work + QStringLiteral("/progress-out");
    const CopierRun run = runCopier(source, target, interval);
    removePath(target);
    // Example: at a 50 ms interval the engine is asked for 20 reports per second; 30 signals in
    // 1500 ms is 20 per second, a ratio of 1.00.
    const double seconds = double(std::max<qint64>(1, run.ms)) / 1000.0;
    std::printf("progress at a %d ms interval: %d signals in %lld ms = %.1f per second (ratio to the asked %.1f per "
                "second: %.2f)\n",
                interval, run.progressSignals, static_cast<long long>(run.ms), run.progressSignals / seconds,
                1000.0 / interval, run.progressSignals / seconds / (1000.0 / interval));
}

// Time from cancel(id), given at the first progress report, to finished(id).
void cancelLatency(const QString& source, const QString& work, int runs)
{
    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        QFileCopier copier;
        // A short interval makes the first progress report, where cancel is issued, come early in
        // the copy.
        copier.setProgressInterval(20);
        QEventLoop loop;
        QElapsedTimer timer;
        int id = -1;
        bool canceled = false;
        // The id from started is what cancel needs; the canceled flag makes sure cancel is sent
        // and the timer started only once per run.
        QObject::connect(&copier, &QFileCopier::started, [&](int started) { id = started; });
        QObject::connect(&copier, &QFileCopier::progress, [&] {
            if (canceled)
                return;
            canceled = true;
            timer.start();
            copier.cancel(id);
        });
        double latency = -1;
        // Latency is taken only if cancel was sent; a copy that finishes before any progress
        // report leaves -1 and that run is dropped.
        QObject::connect(&copier, &QFileCopier::finished, [&] {
            if (canceled)
                latency = timer.nsecsElapsed() / 1e6;
        });
        QObject::connect(&copier, &QFileCopier::done, &loop, &QEventLoop::quit);
        copier.copy(source, work + QStringLiteral("/cancel-out"), QFileCopier::NonInteractive);
        loop.exec();
        removePath(work + QStringLiteral("/cancel-out"));
        if (latency >= 0)
            latencies.push_back(latency);
    }
    if (latencies.empty()) {
        std::printf("cancel latency: the copy ended before a progress report\n");
        return;
    }
    // The median is the middle element after sorting, the upper one for an even count; with 5 runs
    // it is index 2.
    std::sort(latencies.begin(), latencies.end());
    std::printf("cancel latency (cancel at the first progress report to finished, %zu runs): median %.2f ms, "
                "max %.2f ms\n",
                latencies.size(), latencies[latencies.size() / 2], latencies.back());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number parses as 0 and is rejected by the check below.
    const qint64 bigMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int smallCount = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
    if (bigMiB <= 0 || smallCount <= 0) {
        std::fprintf(stderr, "usage: copier_bench [big file MiB] [small file count]\n");
        return 2;
    }
    // Silences debug and warning output so that only the figures are printed.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QString work = tmp.path();
    std::printf("working in %s\n", qPrintable(work));

    const QString big = work + QStringLiteral("/big.bin");
    // Shifting by 20 turns MiB into bytes: 1024 gives a 1 GiB file.
    if (!writeRandomFile(big, bigMiB << 20))
        return 1;
    const QString small = work + QStringLiteral("/small");
    QDir().mkpath(small);
    // Names are zero-padded to five digits (f00000.bin, f00001.bin, …); above 99999 they simply
    // grow longer.
    for (int i = 0; i < smallCount; ++i)
        if (!writeRandomFile(small + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0')), 4096))
            return 1;
    ::sync();

    bool ok = compare(qPrintable(QStringLiteral("one file of %1 MiB").arg(bigMiB)), big, work, 2);
    // compare runs first, so the small-file set is measured even when the big file failed.
    ok = compare(qPrintable(QStringLiteral("%1 files of 4 KiB").arg(smallCount)), small, work, 2) && ok;
    for (int interval : {500, 50, 10})
        progressRate(big, work, interval);
    cancelLatency(big, work, 5);
    return ok ? 0 : 1;
}
