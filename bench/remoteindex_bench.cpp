// Parsing a 100,000-entry index text into file maps, against only reading the same text into a property
// tree, both measured in this run. Then what hostile shapes cost, each against a baseline of the same run:
// the heap the maps of a text of deep folders with long names take, against the text's own size; and the
// time dropping unsafe entries takes under a long folder path, against the same drops in a shallow folder.
// Last, a member that sends its 10,001-entry index ten times a second for three seconds to a GUI thread
// that takes 20 us per map: the peak memory it adds and the time the maps take to settle after it stops,
// against one index of it delivered alone.
//
// `remoteindex_bench --hostile` runs only the second part, `--sender` only the last.
#include "qtravexremotedata.h"
#include "remoteindexparser.h"

#include "log/logger.h"
#include "testenv.h"
#include "travexsettings.h"

#include "benchcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <boost/property_tree/json_parser.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pt = boost::property_tree;

namespace {

std::string longName(const char* prefix, int n, int length)
{
    std::string name = prefix + std::to_string(n);
    name.resize(size_t(length), 'x');
    return name;
}

std::string fileEntry(const std::string& name)
{
    return "\"" + name +
           "\": {\"isDir\": \"false\", \"modifiedTime\": \"2015-03-10T14:22:05\", \"size\": \"1\", "
           "\"checksum\": \"6f5902ac237024bdd0c176cb93063dc4\"}";
}

// Workgroup Team with `levels` folders nested in one another, each named with `nameLength` characters:
// the workgroup and each folder but the last hold `filesPerLevel` files and the next folder, and
// `innermost` goes into the last (into the workgroup when there are no levels).
std::string nestedText(int levels, int nameLength, int filesPerLevel, const std::string& innermost)
{
    std::string text = "{\"Data\": {\"Team\": {\"isDir\": \"true\", \"size\": \"4096\", \"childrens\": {";
    for (int level = 0; level < levels; ++level) {
        for (int f = 0; f < filesPerLevel; ++f)
            text += fileEntry("file-" + std::to_string(f) + ".txt") + ", ";
        text += "\"" + longName("d", level, nameLength) +
                "\": {\"isDir\": \"true\", \"size\": \"4096\", \"childrens\": {";
    }
    text += innermost;
    for (int level = 0; level < levels; ++level)
        text += "}}";
    return text + "}}}}";
}

// `count` entries named ".." (never a file name), comma-separated.
std::string unsafeEntries(int count)
{
    std::string out;
    out.reserve(size_t(count) * 10);
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ", ";
        out += "\"..\": {}";
    }
    return out;
}

// Heap the maps of one text take while kept (as they wait for the GUI thread), over the text's size.
double mapCostRatio(const std::string& text, const QString& parent, int* maps)
{
    const QByteArray utf8(text.data(), int(text.size()));
    QList<RemoteFileMap> kept;
    const double before = double(bench::heapInUse());
    {
        RemoteIndexParser p({{"Team", parent}}, "node-1", "Anna", false);
        RemoteIndexParser::Sinks sinks;
        sinks.map = [&kept](const RemoteFileMap& map) { kept.append(map); };
        p.parse(utf8.constData(), size_t(utf8.size()), "bench-Exception", sinks);
    }
    const double after = double(bench::heapInUse());
    *maps = kept.size();
    return (after - before) / double(text.size());
}

double dropSeconds(const std::string& text, const QString& parent, int* dropped)
{
    std::vector<double> runs;
    for (int round = 0; round < 3; ++round) {
        runs.push_back(bench::seconds([&] {
            RemoteIndexParser p({{"Team", parent}}, "node-1", "Anna", false);
            RemoteIndexParser::Sinks sinks;
            sinks.map = [](const RemoteFileMap&) {};
            p.parse(text.data(), text.size(), "bench-Exception", sinks);
            *dropped = p.droppedCount();
        }));
    }
    return bench::median(runs);
}

void hostileShapes(const QString& parent)
{
    // 400 nested folders of 200-character names, eight files in each and nine in the last: 3,602 entries.
    const std::string deep = nestedText(400, 200, 8, fileEntry("last.txt"));
    const std::string normal = bench::teamIndexText(100, 99);
    int deepMaps = 0, normalMaps = 0;
    const double normalRatio = mapCostRatio(normal, parent, &normalMaps);
    const double deepRatio = mapCostRatio(deep, parent, &deepMaps);
    std::printf("\nmaps of a text, heap over the text's size:\n");
    std::printf("  baseline, usual index (%.0f KB, %d maps):       %.1f times its size\n", normal.size() / 1024.0,
                normalMaps, normalRatio);
    std::printf("  400 nested 200-character folders (%.0f KB, %d maps): %.1f times its size\n", deep.size() / 1024.0,
                deepMaps, deepRatio);

    // Unsafe entries dropped in Team itself, 19 levels of 200-character names down (a path close to what
    // a disk allows) and 490 levels down.
    const int count = 200000;
    const std::string entries = unsafeEntries(count);
    const std::string shallow = nestedText(0, 200, 0, entries);
    const std::string nearLimit = nestedText(19, 200, 0, entries);
    const std::string veryDeep = nestedText(490, 200, 0, entries);
    int dropped = 0;
    const double shallowTime = dropSeconds(shallow, parent, &dropped);
    std::printf("\ndropping %d unsafe entries:\n", count);
    std::printf("  baseline, in the workgroup folder:        %.3f s (%d dropped)\n", shallowTime, dropped);
    const double nearTime = dropSeconds(nearLimit, parent, &dropped);
    std::printf("  19 folders of 200 characters down:         %.3f s (%d dropped)  ratio %.2f\n", nearTime, dropped,
                nearTime / shallowTime);
    const double deepTime = dropSeconds(veryDeep, parent, &dropped);
    std::printf("  490 folders of 200 characters down:        %.3f s (%d dropped)  ratio %.2f\n", deepTime, dropped,
                deepTime / shallowTime);
}

struct SenderRun
{
    double addedPeakMiB = 0;
    double settleSeconds = 0;  // after the sender stopped (or after the one send)
    int maps = 0;
};

// Sends the text `sends` times, `interval` apart, the way the core does (held on a network thread, let go
// from the GUI thread), to a receiver that takes 20 us per map; done once no map came for half a second.
SenderRun sendRepeatedly(const QByteArray& text, int sends, std::chrono::milliseconds interval)
{
    SenderRun run;
    QTravexRemoteData data;
    const QString node = QStringLiteral("node-1");
    QElapsedTimer sinceLastMap;
    sinceLastMap.start();
    QObject::connect(&data, &QTravexRemoteData::sendFile, [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++run.maps;
        sinceLastMap.restart();
    });
    // What earlier runs freed goes back first, or new maps would take it unseen.
    malloc_trim(0);
    const double before = bench::statusKiB("VmRSS:") / 1024.0;
    bench::resetPeakRss();
    std::atomic<bool> sending{true};
    std::chrono::steady_clock::time_point stopped;
    std::thread sender([&] {
        for (int i = 0; i < sends; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(interval);
            if (data.holdRemoteIndex(node, text)) {
                QMetaObject::invokeMethod(
                    &data, [&data, node] { data.releaseRemoteIndexes(node, QStringLiteral("Anna"), false); },
                    Qt::QueuedConnection);
            }
        }
        stopped = std::chrono::steady_clock::now();
        sending = false;
    });
    QEventLoop loop;
    QTimer check;
    check.setInterval(50);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!sending && run.maps > 0 && sinceLastMap.elapsed() > 500)
            loop.quit();
    });
    check.start();
    loop.exec();
    sender.join();
    run.addedPeakMiB = bench::statusKiB("VmHWM:") / 1024.0 - before;
    const double sinceStop = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    run.settleSeconds = sinceStop - sinceLastMap.elapsed() / 1000.0;
    return run;
}

void repeatedSender()
{
    const std::string text = bench::teamIndexText(100, 99);
    const QByteArray utf8(text.data(), int(text.size()));
    const SenderRun one = sendRepeatedly(utf8, 1, std::chrono::milliseconds(0));
    const SenderRun repeated = sendRepeatedly(utf8, 30, std::chrono::milliseconds(100));
    std::printf("\na member sending its 10,001-entry index (%.1f MiB) to a GUI thread taking 20 us per map:\n",
                utf8.size() / 1048576.0);
    std::printf("  baseline, sent once:      %7d maps, peak +%.0f MiB, settled %.2f s after the send\n", one.maps,
                one.addedPeakMiB, one.settleSeconds);
    std::printf("  30 times in 3 s:          %7d maps, peak +%.0f MiB (ratio %.1f), settled %.2f s after the last "
                "(ratio %.1f)\n",
                repeated.maps, repeated.addedPeakMiB, repeated.addedPeakMiB / one.addedPeakMiB, repeated.settleSeconds,
                repeated.settleSeconds / one.settleSeconds);
}

}  // namespace

int main(int argc, char** argv)
{
    testenv::isolate();
    QCoreApplication app(argc, argv);
    const QString logs = QString::fromStdString(testenv::root()) + "/logs";
    QDir().mkpath(logs);
    LogRegistry::SetLogDir(logs.toStdString());

    const QString parent = QDir::homePath() + "/Trav.ex/";
    {
        QSettings settings;
        settings.setValue(kSettingsGroupPublicGroup + "/Team", parent);
    }

    if (argc > 1 && std::strcmp(argv[1], "--hostile") == 0) {
        hostileShapes(parent);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--sender") == 0) {
        repeatedSender();
        return 0;
    }

    const int folders = 1000;
    const int filesPerFolder = 99;
    const int entries = folders * (filesPerFolder + 1) + 1;  // the workgroup node too
    const std::string text = bench::teamIndexText(folders, filesPerFolder);
    const QString qtext = QString::fromStdString(text);
    std::printf("index text: %d entries, %.1f MiB\n", entries, text.size() / 1048576.0);

    const int rounds = 7;
    std::vector<double> baseline, parser, pipeline;
    for (int round = 0; round < rounds; ++round) {
        const auto readOnly = [&] {
            baseline.push_back(bench::seconds([&] {
                std::istringstream in(text);
                pt::ptree tree;
                pt::read_json(in, tree);
            }));
        };
        // Alternate which goes first: the allocator state left by the previous step favours the second.
        if (round % 2 == 0)
            readOnly();
        int maps = 0;
        parser.push_back(bench::seconds([&] {
            const QByteArray utf8 = qtext.toUtf8();
            RemoteIndexParser p({{"Team", parent}}, QString(), QString(), true);
            RemoteIndexParser::Sinks sinks;
            sinks.map = [&maps](const RemoteFileMap&) { ++maps; };
            p.parse(utf8.constData(), size_t(utf8.size()), "bench-Exception", sinks);
        }));
        if (maps != entries) {
            std::fprintf(stderr, "parser gave %d maps, expected %d\n", maps, entries);
            return 1;
        }

        if (round % 2 == 1)
            readOnly();

        // The whole road: pool task, settings read, queued delivery to this thread until startUpDone.
        int delivered = 0;
        pipeline.push_back(bench::seconds([&] {
            QTravexRemoteData data;
            QEventLoop loop;
            QObject::connect(&data, &QTravexRemoteData::sendFile, [&delivered] { ++delivered; });
            QObject::connect(&data, &QTravexRemoteData::startUpDone, &loop, &QEventLoop::quit);
            data.onLoadLocalData(qtext, true);
            loop.exec();
        }));
        if (delivered != entries) {
            std::fprintf(stderr, "pipeline delivered %d maps, expected %d\n", delivered, entries);
            return 1;
        }
    }

    const double base = entries / bench::median(baseline);
    const double parsed = entries / bench::median(parser);
    const double delivered = entries / bench::median(pipeline);
    std::printf("baseline (read_json into a tree only): %.0f entries/s\n", base);
    std::printf("parse into maps:                       %.0f maps/s  ratio %.2f\n", parsed, parsed / base);
    std::printf("whole road to the GUI thread:          %.0f maps/s  ratio %.2f\n", delivered, delivered / base);
    hostileShapes(parent);
    repeatedSender();
    return 0;
}
