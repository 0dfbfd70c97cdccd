#pragma once

#include <QtGlobal>

#include <ctime>

#include <sys/stat.h>

// What says that a file is the one whose checksum the index holds: its modified time and its inode's
// change time in nanoseconds, and its inode number. Every write changes the change time (a rename
// into place changes the inode), even two writes of the same size within one second or an hour
// apart across a change of the clocks, where the published fields (local time, whole seconds, size)
// stay the same. Kept beside the index, never published. A stamp of nothing (all zero) vouches for
// nothing: the file is read again.
struct FileStamp
{
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;

    static FileStamp of(const struct stat& st)
    {
        return {qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, quint64(st.st_ino)};
    }
    static qint64 nowNs()
    {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    bool known() const { return modifiedNs != 0 || changedNs != 0 || inode != 0; }
    bool operator==(const FileStamp& other) const
    {
        return modifiedNs == other.modifiedNs && changedNs == other.changedNs && inode == other.inode;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
    // Whether the file on disk (stamped `onDisk`) is the one this stamp was taken of.
    bool vouchesFor(const FileStamp& onDisk) const { return known() && *this == onDisk; }
    // This stamp, taken by a stat made after `takenNs`, when it can be trusted; else a stamp of nothing.
    // File times come from a clock that moves in ticks (and in two seconds on some file systems): a
    // write within the same tick as the one stamped would leave the stamp as it was, so a stamp is
    // trusted only when the file's times were at least `settleNs` old when it was taken.
    FileStamp settled(qint64 takenNs, qint64 settleNs) const
    {
        const qint64 latest = modifiedNs > changedNs ? modifiedNs : changedNs;
        return latest < takenNs - settleNs ? *this : FileStamp();
    }
};
