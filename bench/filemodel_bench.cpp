// Merging the maps of a 100,000-file peer index into the file model, and merging the same index again as
// its peer republishes it, against parsing the same index into maps alone, all in this run; then the memory
// the model holds per item and the time of one download check over all of it. Last, a peer's next index
// without the files of one large folder: the time to sweep them out for folders of N and 2N files (linear
// when the ratio stays near 2), the longest single call the GUI thread makes for it (the worst of three
// rounds) against the model's slice and against the smallest folder, and what the next large allocation
// pays after the sweep (work the allocator put off while the items were freed) ("--sweep": those alone). The allocator is set as the
// program sets it; GLIBC_TUNABLES=glibc.malloc.mxfast=128 gives the C library's default for comparison.
#include "allocatorlimits.h"
#include "idownloadqueue.h"
#include "qtravexfilemodel.h"
#include "remoteindexparser.h"
#include "travexutils.h"

#include "peer/datatask.h"
#include "log/logger.h"
#include "testenv.h"

#include "benchcommon.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Takes the tasks over and drops them, as a queue that never runs them would.
class CountingQueue : public IDownloadQueue
{
public:
    int RemoveDataTasks(const std::vector<std::string>& ids) override { return static_cast<int>(ids.size()); }
    int GetDownloadingNodes(std::vector<std::string>& out) override { return static_cast<int>(out.size()); }
    void ReceiveData(const std::vector<DataTask*>& tasks) override
    {
        queued += tasks.size();
        for (DataTask* task : tasks)
            delete task;
    }
    std::size_t queued = 0;
};


RemoteFileMap sweepMap(const QString& folder, const QString& name, bool isDir)
{
    RemoteFileMap map;
    map.insert("path", folder);
    map.insert("name", name);
    map.insert("groupName", "Team");
    map.insert("modifiedTime", "2015-03-10T14:22:05");
    map.insert("size", isDir ? "4096" : "123456");
    map.insert("isDir", isDir);
    map.insert("isLocal", false);
    map.insert("checksum", isDir ? "" : "6f5902ac237024bdd0c176cb93063dc4");
    map.insert("owner", "node-1");
    map.insert("ownerName", "Laptop");
    map.insert("remotePath", "/home/peer/Trav.ex/Team/" + name);
    return map;
}

// This thread's processor time, in seconds: on a busy machine the wall clock of one call also counts the
// time other programs had the processor.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

struct SweepFigures
{
    double merge = 0;       // entering the files in the first place
    double sweep = 0;       // from the end of the next index until the files are gone
    double longest = 0;     // the longest single call of the GUI thread in between, wall clock
    double longestCpu = 0;  // the same in this thread's processor time
    double nextLarge = 0;   // one large allocation right after the sweep
    int calls = 0;
};

// `files` files directly in Team, then an index that names Team alone (or, with `everyOther`, the files of
// odd number only). With `shown`, Team is the folder on screen, so its rows are removed too.
SweepFigures sweepOnce(int files, bool everyOther, bool shown)
{
    CountingQueue queue;
    DownloadCheckIntervals quiet;
    quiet.startMs = quiet.newFileMs = quiet.idleMs = 3600000;
    QTravexFileModel model(nullptr, &queue, nullptr, quiet);
    model.initLocations();
    model.addGroupFolder("Team");
    const QString team = travexFolderPath() + "Team/";
    if (shown)
        model.onOpenGroupLocation(team);
    std::vector<RemoteFileMap> maps;
    maps.push_back(sweepMap(travexFolderPath(), "Team", true));
    for (int i = 0; i < files; ++i)
        maps.push_back(sweepMap(team, QStringLiteral("document-%1.txt").arg(i), false));
    SweepFigures figures;
    figures.merge = bench::seconds([&] {
        model.onFullIndexBegin("node-1", "Team");
        for (const RemoteFileMap& map : maps)
            model.onSendFile(map);
        model.onFullIndexEnd("node-1", "Team", true);
    });
    const int left = everyOther ? files / 2 : 0;
    model.onFullIndexBegin("node-1", "Team");
    model.onSendFile(maps.front());
    for (int i = 1; everyOther && i < files; i += 2)
        model.onSendFile(maps[std::size_t(i) + 1]);
    QElapsedTimer total;
    total.start();
    QElapsedTimer call;
    call.start();
    double cpu = threadSeconds();
    model.onFullIndexEnd("node-1", "Team", true);
    figures.longest = call.nsecsElapsed() / 1e9;
    figures.longestCpu = threadSeconds() - cpu;
    while (model.fileCount() > left) {
        call.restart();
        cpu = threadSeconds();
        QCoreApplication::processEvents();
        figures.longest = std::max(figures.longest, call.nsecsElapsed() / 1e9);
        figures.longestCpu = std::max(figures.longestCpu, threadSeconds() - cpu);
        ++figures.calls;
    }
    figures.sweep = total.nsecsElapsed() / 1e9;
    // Any later call of the GUI thread may be the one that allocates a large block.
    call.restart();
    {
        const QByteArray next(256 * 1024, '\0');
    }
    figures.nextLarge = call.nsecsElapsed() / 1e9;
    return figures;
}

void printSweeps(const char* what, bool everyOther, bool shown)
{
    std::printf("%s\n", what);
    const double slice = QTravexFileModel::kDefaultSweepSliceMs / 1e3;
    double previous = 0;
    double smallestLongest = 0;
    const int sizes[] = {5000, 10000, 20000, 40000, 80000};
    for (int files : sizes) {
        std::vector<double> sweeps, merges, longest, longestCpu, calls, nextLarge;
        for (int round = 0; round < 3; ++round) {
            const SweepFigures figures = sweepOnce(files, everyOther, shown);
            sweeps.push_back(figures.sweep);
            merges.push_back(figures.merge);
            longest.push_back(figures.longest);
            longestCpu.push_back(figures.longestCpu);
            calls.push_back(figures.calls);
            nextLarge.push_back(figures.nextLarge);
        }
        const double sweep = bench::median(sweeps);
        // The worst of the rounds: one long call is what the person notices.
        const double longestCall = *std::max_element(longest.begin(), longest.end());
        if (smallestLongest <= 0)
            smallestLongest = longestCall;
        std::printf("  %6d files: sweep %7.1f ms (%.2f us/file, sweep/merge %.2f), %4.0f calls after the index, "
                    "longest %5.2f ms (processor %5.2f ms; %.2f slices, %.2f x the %d-file folder's), next large "
                    "allocation %5.2f ms",
                    files, sweep * 1e3, sweep * 1e6 / files, sweep / bench::median(merges), bench::median(calls),
                    longestCall * 1e3, *std::max_element(longestCpu.begin(), longestCpu.end()) * 1e3,
                    longestCall / slice, longestCall / smallestLongest, sizes[0],
                    *std::max_element(nextLarge.begin(), nextLarge.end()) * 1e3);
        if (previous > 0)
            std::printf(", ratio to half as many %.2f", sweep / previous);
        std::printf("\n");
        previous = sweep;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    limitAllocatorArenas();
    mergeFreedBlocksAtOnce();
    testenv::isolate();
    QApplication app(argc, argv);
    testenv::useLogDir();

    // "--sweep": the sweep figures alone.
    if (argc > 1 && std::string(argv[1]) == "--sweep") {
        printSweeps("a peer's next index without the files of one folder:", false, false);
        printSweeps("the same, every other file gone, the folder on screen:", true, true);
        return 0;
    }

    const int folders = 1000;
    const int filesPerFolder = 100;
    const int files = folders * filesPerFolder;
    const int entries = files + folders + 1;
    const std::string text = bench::teamIndexText(folders, filesPerFolder);
    const QString parent = travexFolderPath();
    std::printf("index text: %d files, %d entries, %.1f MiB\n", files, entries, text.size() / 1048576.0);

    const auto parseInto = [&](const std::function<void(const RemoteFileMap&)>& sink) {
        RemoteIndexParser parser({{"Team", parent}}, "node-1", "Laptop", false);
        RemoteIndexParser::Sinks sinks;
        sinks.map = sink;
        return parser.parse(text.data(), text.size(), "bench-Exception", sinks).emitted;
    };

    std::vector<RemoteFileMap> maps;
    maps.reserve(static_cast<std::size_t>(entries));
    parseInto([&maps](const RemoteFileMap& map) { maps.push_back(map); });
    if (static_cast<int>(maps.size()) != entries) {
        std::fprintf(stderr, "parser gave %zu maps, expected %d\n", maps.size(), entries);
        return 1;
    }

    const int rounds = 5;
    std::vector<double> parseTimes, mergeTimes, remergeTimes, checkTimes;
    double bytesPerItem = 0;
    double peakPerItem = 0;
    std::size_t queued = 0;
    for (int round = 0; round < rounds; ++round) {
        int parsed = 0;
        parseTimes.push_back(bench::seconds([&] { parsed = parseInto([](const RemoteFileMap&) {}); }));

        CountingQueue queue;
        DownloadCheckIntervals quiet;
        quiet.startMs = quiet.newFileMs = quiet.idleMs = 3600000;
        malloc_trim(0);
        const std::size_t heapBefore = bench::heapInUse();
        bench::resetPeakRss();
        const long rssBefore = bench::statusKiB("VmRSS:");
        auto* model = new QTravexFileModel(nullptr, &queue, nullptr, quiet);
        model->initLocations();
        model->addGroupFolder("Team");
        mergeTimes.push_back(bench::seconds([&] {
            for (const RemoteFileMap& map : maps)
                model->onSendFile(map);
        }));
        const long peakGrowth = bench::statusKiB("VmHWM:") - rssBefore;
        const std::size_t heapAfter = bench::heapInUse();
        if (model->fileCount() != files) {
            std::fprintf(stderr, "model holds %d files, expected %d\n", model->fileCount(), files);
            return 1;
        }
        const int items = model->fileCount() + model->folderCount();
        bytesPerItem = static_cast<double>(heapAfter - heapBefore) / items;
        peakPerItem = peakGrowth * 1024.0 / items;

        // The same index published again by its peer: merged as a whole, nothing in it is new.
        const quint64 revision = model->fileRevision();
        remergeTimes.push_back(bench::seconds([&] {
            model->onFullIndexBegin("node-1", "Team");
            for (const RemoteFileMap& map : maps)
                model->onSendFile(map);
            model->onFullIndexEnd("node-1", "Team", true);
        }));
        if (model->fileRevision() != revision || model->fileCount() != files) {
            std::fprintf(stderr, "the unchanged index changed the model\n");
            return 1;
        }

        checkTimes.push_back(bench::seconds([&] { model->OnCheckFilesToDownload(); }));
        queued = queue.queued;
        if (static_cast<int>(queued) != files) {
            std::fprintf(stderr, "check queued %zu files, expected %d\n", queued, files);
            return 1;
        }
        delete model;
    }

    const double parse = bench::median(parseTimes);
    const double merge = bench::median(mergeTimes);
    const double check = bench::median(checkTimes);
    std::printf("baseline (parse the index into maps):  %.3f s  %.0f maps/s\n", parse, entries / parse);
    std::printf("merge the maps into the file model:    %.3f s  %.0f maps/s  ratio merge/parse %.2f\n", merge,
                entries / merge, merge / parse);
    const double remerge = bench::median(remergeTimes);
    std::printf("the same index published again:        %.3f s  %.0f maps/s  ratio remerge/parse %.2f\n", remerge,
                entries / remerge, remerge / parse);
    std::printf("memory held by the model:              %.0f bytes per item (heap in use)\n", bytesPerItem);
    std::printf("peak resident growth while merging:    %.0f bytes per item\n", peakPerItem);
    std::printf("one download check over %d files:  %.3f s  (%.2f us per file, %zu tasks)\n", files, check,
                check * 1e6 / files, queued);

    printSweeps("a peer's next index without the files of one folder:", false, false);
    printSweeps("the same, every other file gone, the folder on screen:", true, true);
    return 0;
}
