// The search field's pass over 500 workgroups and a file model of 100,000 files, against a plain
// case-insensitive substring loop over the same names, both measured in this run: the time to the first
// result and to the end of the pass, as ratios.
#include "qtravexcontact.h"
#include "qtravexcontactmodel.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "qtravexgroup.h"
#include "qtravexgroupmodel.h"
#include "qtravexsearchmodel.h"

#include "log/logger.h"
#include "testenv.h"
#include "travexutils.h"

#include "benchcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The file model gets kFolders times kFilesPerFolder files, 100 × 1,000 = 100,000, and main checks
// that count before timing anything.
constexpr int kGroups = 500;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// Returns the span between two clock readings in milliseconds, as a fraction, so sub-millisecond
// first-result times keep their precision.
double ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Builds a remote file entry in the shape onSendFile takes, with action 0; touchFiles later sends
// the same map with action 2 to take that entry away again.
QVariantMap fileMap(const QString& folder, const QString& name)
{
    return {{"action", 0},           {"path", travexFolderPath() + folder + "/"},
            {"name", name},          {"groupName", folder},
            {"size", "1000"},        {"isDir", false},
            {"isLocal", false},      {"modifiedTime", "2026-03-01T10:00:00"},
            {"checksum", ""},        {"owner", "peer-device"},
            {"ownerName", "peer"},   {"remotePath", "/remote/" + name}};
}

// Times are in milliseconds; first stays -1 when nothing matched, and found counts every match,
// not just the first.
struct Timing
{
    double first = -1;
    double total = 0;
    int found = 0;
};

// The baseline: one pass over the names in the order the search meets them, no limits.
Timing plainLoop(const QStringList& names, const QString& term)
{
    Timing t;
    const auto start = Clock::now();
    for (const QString& name : names) {
        if (name.contains(term, Qt::CaseInsensitive)) {
            // The post-increment is zero only on the first match, so first records the time of the
            // earliest hit while found keeps counting.
            if (t.found++ == 0)
                t.first = ms(start, Clock::now());
        }
    }
    t.total = ms(start, Clock::now());
    return t;
}

// first is the time of the first rowsInserted the pass emits; total is the time until find
// returns, and found is the model's row count at that point.
Timing searchPass(QTravexSearchModel& search, const QString& term)
{
    Timing t;
    // Declared before the connect because the lambda captures it by reference; it is set just
    // before find so the connect itself is not timed.
    Clock::time_point start;
    const auto connection = QObject::connect(&search, &QAbstractItemModel::rowsInserted, [&] {
        if (t.first < 0)
            t.first = ms(start, Clock::now());
    });
    start = Clock::now();
    search.find(term);
    t.total = ms(start, Clock::now());
    t.found = search.rowCount();
    // The lambda holds references into this call's locals, so it must be disconnected before they
    // go out of scope, or a later pass's insertions would write into a dead frame.
    QObject::disconnect(connection);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    testenv::isolate();
    QCoreApplication app(argc, argv);
    const QString logs = QString::fromStdString(testenv::root()) + "/logs";
    QDir().mkpath(logs);
    LogRegistry::SetLogDir(logs.toStdString());

    QTravexContactModel contacts;
    QTravexGroupModel groups(nullptr, &contacts);
    QTravexFileModel files(nullptr, nullptr);
    files.stopDownloadCheck();
    files.initLocations();

    // Workgroups: a few whose names hold "report", sorted to the end of the list.
    for (int i = 0; i < kGroups; ++i) {
        // Only indices with i % 167 == 166 get the long name; for example, i = 166 gives "Team
        // Reports 166".
        const QString name = (i % 167 == 166) ? QStringLiteral("Team Reports %1").arg(i) : QStringLiteral("Team %1").arg(i);
        groups.addGroup(new QTravexGroup(&groups, qulonglong(i + 1), name, true, true));
    }
    // The contact names are "Contact" plus a number, so they add entries to scan but match neither
    // term.
    for (int i = 0; i < 200; ++i)
        contacts.addContact(new QTravexContact(qulonglong(10000 + i), "Contact", QString::number(i), "", true, false),
                            true);
    // Files: eight "Quarterly-Report" files among 100,000, so the pass never stops at its limit of 12.
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = QStringLiteral("folder%1").arg(f);
        files.addGroupFolder(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // The test uses the global file index; for example, index 18,500 is folder 18, file
            // 500, named Quarterly-Report-18.pdf. The other seven are 6,000, 31,000, 43,500,
            // 56,000, 68,500, 81,000 and 93,500.
            const bool rare = (f * kFilesPerFolder + i) % 12500 == 6000;
            const QString name = rare ? QStringLiteral("Quarterly-Report-%1.pdf").arg(f)
                                      : QStringLiteral("document-%1-%2.txt").arg(f).arg(i);
            files.onSendFile(fileMap(folder, name));
        }
    }
    // If any onSendFile call failed to add its file, the run stops here before any timing.
    if (files.fileCount() != kFolders * kFilesPerFolder) {
        std::fprintf(stderr, "file model holds %d files, expected %d\n", files.fileCount(), kFolders * kFilesPerFolder);
        return 1;
    }

    // The same names, in the order the search meets them.
    QStringList names;
    // The order is groups, then contacts, then files, so the plain loop meets "REPORT" first in a
    // group name, while "quarterly" only ever matches a file.
    for (QTravexGroup* group : groups.visibleGroups())
        names << group->displayName();
    for (QTravexContact* contact : contacts.rows())
        names << contact->displayName();
    for (const QPointer<QTravexFile>& file : files.fileItems())
        names << file->name();

    QTravexSearchModel search(&contacts, &groups, &files);
    std::printf("search over %d workgroups, %d contacts, %d files (event slice %d ms)\n", kGroups, 200,
                files.fileCount(), QTravexSearchModel::kDefaultEventSliceMs);

    struct Case
    {
        const char* label;
        QString term;
    };
    // The upper-case term exercises case-insensitive matching in both the search and the plain
    // loop.
    const Case cases[] = {{"\"report\" (3 groups, 8 files)", QStringLiteral("REPORT")},
                          {"\"quarterly\" (files only, 8)", QStringLiteral("quarterly")}};
    const int rounds = 9;
    // A file coming and going changes the file model's set of files: the next pass rebuilds its cache.
    const auto touchFiles = [&files] {
        files.onSendFile(fileMap("folder0", "touch.tmp"));
        QVariantMap gone = fileMap("folder0", "touch.tmp");
        gone.insert("action", 2);
        files.onSendFile(gone);
    };
    for (const Case& c : cases) {
        std::vector<double> coldFirst, coldTotal;
        // Each cold round touches the file set between the baseline and the pass, so every pass
        // here rebuilds its cache, while the plain loop is timed untouched.
        for (int round = 0; round < 5; ++round) {
            const Timing base = plainLoop(names, c.term);
            touchFiles();
            const Timing pass = searchPass(search, c.term);
            coldFirst.push_back(pass.first / base.first);
            coldTotal.push_back(pass.total / base.total);
        }
        std::vector<double> baseFirst, baseTotal, firstRatio, totalRatio, searchFirst, searchTotal;
        int baseFound = 0, searchFound = 0;
        // These rounds do not touch the file set, so each pass reuses the cache left by the round
        // before.
        for (int round = 0; round < rounds; ++round) {
            // Alternate which goes first: the caches left by the previous step favour the second.
            Timing base, pass;
            if (round % 2 == 0) {
                base = plainLoop(names, c.term);
                pass = searchPass(search, c.term);
            } else {
                pass = searchPass(search, c.term);
                base = plainLoop(names, c.term);
            }
            baseFirst.push_back(base.first);
            baseTotal.push_back(base.total);
            searchFirst.push_back(pass.first);
            searchTotal.push_back(pass.total);
            // Each pass is divided by the baseline of its own round, and the median is taken over
            // those ratios, so a slow moment on the machine weighs on both sides of a ratio
            // together.
            firstRatio.push_back(pass.first / base.first);
            totalRatio.push_back(pass.total / base.total);
            baseFound = base.found;
            searchFound = pass.found;
        }
        // Only the counts from the last round are compared; a mismatch fails the run with exit
        // code 1.
        if (baseFound != searchFound) {
            std::fprintf(stderr, "%s: the search found %d, the plain loop %d\n", c.label, searchFound, baseFound);
            return 1;
        }
        std::printf("%s: %d results\n", c.label, searchFound);
        std::printf("  plain loop:  first %.3f ms, end %.2f ms\n", bench::median(baseFirst),
                    bench::median(baseTotal));
        std::printf("  search pass: first %.3f ms, end %.2f ms\n", bench::median(searchFirst),
                    bench::median(searchTotal));
        std::printf("  ratio to the plain loop: first result %.2f, end of the pass %.2f\n", bench::median(firstRatio),
                    bench::median(totalRatio));
        std::printf("  right after the file set changed (cache rebuilt): first result %.2f, end %.2f\n",
                    bench::median(coldFirst), bench::median(coldTotal));
    }
    return 0;
}
