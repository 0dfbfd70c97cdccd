// The start-up check's side of the disk: every workgroup folder stamped (entries with size and
// modified second) on a few plain threads, and the comparison with what the index file holds.
#include "qtravexlocaldatahelper.h"

#include "helperthread.h"
#include "indexhasher.h"

#include <QDir>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

QTravexLocalDataHelper::DiskStampMap QTravexLocalDataHelper::readDisk(const GroupMap& groups)
{
    DiskStampMap disk;
    for (auto it = groups.begin(); it != groups.end() && !stopRequested(); ++it) {
        const QString folder = it.value() + it.key() + QLatin1Char('/');
        DiskStamps& stamps = disk[it.key()];
        const IndexTree own = makeNode(QFileInfo(folder));
        stamps.isDir = IndexChild::value(own, IndexKey::IsDir);
        stamps.modifiedTime = IndexChild::value(own, IndexKey::ModifiedTime);
        stamps.size = IndexChild::value(own, IndexKey::Size);
        stamps.complete = stampGroup(QFile::encodeName(absoluteFolder(folder)).toStdString(), stamps.entries);
    }
    return disk;
}

bool QTravexLocalDataHelper::sameAs(const std::map<QString, IndexFileScan::Group>& scanned, const DiskStampMap& disk,
                                    const StampGroups& saved)
{
    if (scanned.size() != disk.size())
        return false;
    const IndexStamps none;
    for (const auto& group : disk) {
        const auto found = scanned.find(group.first);
        if (found == scanned.end())
            return false;
        const auto savedGroup = saved.find(group.first);
        const IndexStamps& vouching = savedGroup == saved.end() ? none : savedGroup->second;
        const IndexFileScan::Group& index = found->second;
        const DiskStamps& stamps = group.second;
        if (!stamps.complete || stamps.isDir != index.isDir || stamps.modifiedTime != index.modifiedTime ||
            stamps.size != index.size || stamps.entries.size() != index.entries.size())
            return false;
        for (size_t i = 0; i < stamps.entries.size(); ++i) {
            const IndexStamps::Stamp* stamp = index.entries.find(stamps.entries.path(i));
            const IndexStamps::Stamp& onDisk = stamps.entries.stamp(i);
            if (!stamp || stamp->size != onDisk.size || stamp->time != onDisk.time)
                return false;
            if (onDisk.file.known()) {
                const IndexStamps::Stamp* kept = vouching.find(stamps.entries.path(i));
                if (!kept || !kept->file.vouchesFor(onDisk.file))
                    return false;
            }
        }
    }
    return true;
}

bool QTravexLocalDataHelper::matchesDisk(const std::map<QString, IndexFileScan::Group>& scanned,
                                         const GroupMap& groups, const StampGroups& saved)
{
    const DiskStampMap disk = readDisk(groups);
    return !stopRequested() && sameAs(scanned, disk, saved);
}

namespace {

// Wall-clock seconds of a modified time; files written together share their second, and each
// conversion of the zone takes a lock of the C library that the walking threads would share.
class WallClock
{
public:
    explicit WallClock(const IndexTimeZone& zone)
        : m_zone(zone)
    {
    }
    qint64 operator()(qint64 utcSeconds)
    {
        if (!m_known || utcSeconds != m_utc) {
            m_utc = utcSeconds;
            m_wall = m_zone.wallSeconds(utcSeconds);
            m_known = true;
        }
        return m_wall;
    }

private:
    const IndexTimeZone& m_zone;
    qint64 m_utc = 0;
    qint64 m_wall = 0;
    bool m_known = false;
};

// One folder of a workgroup for readDisk: its entries (the walk's filter on the names' bytes, one
// fstatat each, in any order) and its subfolders, both by path below `base`. No Qt here: it runs on
// plain threads. false when the folder could not be read.
bool stampFolder(const std::string& base, const std::string& relative, IndexStamps& out,
                 std::vector<std::string>& folders, WallClock& wall)
{
    DIR* dir = ::opendir((base + relative).c_str());
    if (!dir)
        return false;
    const int fd = ::dirfd(dir);
    std::string path = relative;
    while (const struct dirent* item = ::readdir(dir)) {
        DiskEntry entry;
        if (!entry.readAt(fd, *item))
            continue;
        path.resize(relative.size());
        path += item->d_name;
        out.add(path, {wall(entry.modifiedSecs), entry.size, entry.stamp});
        if (entry.isDir)
            folders.push_back(path + '/');
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool QTravexLocalDataHelper::stampGroup(const std::string& base, IndexStamps& out)
{
    // The stat calls of a large workgroup dominate a start that finds no change, so folders are read
    // on a few threads. Each folder is watched (on this thread, which owns the watcher) before any
    // thread reads it, so a change made after its read is always reported.
    watch(QFile::decodeName(QByteArray::fromStdString(base)));
    const IndexTimeZone zone;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> met;  // folders met, not yet watched
    std::vector<std::string> ready{std::string()};  // watched, to be read; the workgroup folder first
    int reading = 0;
    bool finished = false;
    bool complete = true;
    std::vector<IndexStamps> found(static_cast<size_t>(IndexHasher::threadCount()));

    // Reads one ready folder, taken with `lock` held; returns with it held again.
    auto readOne = [&](std::unique_lock<std::mutex>& lock, size_t slot, WallClock& wall) {
        const std::string relative = std::move(ready.back());
        ready.pop_back();
        ++reading;
        lock.unlock();
        std::vector<std::string> folders;
        const bool read = stampFolder(base, relative, found[slot], folders, wall);
        lock.lock();
        --reading;
        // A missing workgroup folder has no entries; a vanished subfolder is a change.
        if (!read && !relative.empty())
            complete = false;
        for (std::string& folder : folders)
            met.push_back(std::move(folder));
        wake.notify_all();
    };
    auto worker = [&](size_t slot) {
        WallClock wall(zone);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return finished || !ready.empty(); });
            if (finished)
                return;
            readOne(lock, slot, wall);
        }
    };
    std::vector<std::thread> threads;
    for (size_t slot = 1; slot < found.size(); ++slot) {
        std::thread thread;
        if (!startHelperThread(thread, [&worker, slot] { worker(slot); }))
            break;  // out of threads: the ones running (or this one alone) read every folder
        threads.push_back(std::move(thread));
    }
    {
        WallClock wall(zone);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (stopRequested()) {
                complete = false;
                break;
            }
            if (!met.empty()) {
                std::vector<std::string> fresh;
                fresh.swap(met);
                lock.unlock();
                for (const std::string& folder : fresh)
                    watch(QFile::decodeName(QByteArray::fromStdString(base + folder)));
                lock.lock();
                for (std::string& folder : fresh)
                    ready.push_back(std::move(folder));
                wake.notify_all();
            } else if (!ready.empty()) {
                readOne(lock, 0, wall);
            } else if (reading == 0) {
                break;
            } else {
                wake.wait(lock, [&] { return !met.empty() || reading == 0; });
            }
        }
        finished = true;
        wake.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const IndexStamps& part : found)
        out.append(part);
    return complete;
}
