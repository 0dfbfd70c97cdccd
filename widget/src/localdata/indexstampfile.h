#pragma once

#include "qtravexlocaldatahelper.h"

#include <QString>

// The stamps of the indexed files (FileStamp), kept in a file of our own beside the index file, so
// that a restart can trust the checksums the index file holds. The file names the index file it was
// written for (its size and stamp): one that is missing, unreadable or written for another version of
// the index file vouches for nothing, and every file is read again.
class IndexStampFile
{
public:
    using Groups = QTravexLocalDataHelper::StampGroups;

    // ".data/public.json" -> ".data/public.stamps"
    static QString pathFor(const QString& indexPath);
    // The files of `index` that have a stamp.
    static Groups collect(const LocalIndex& index);
    // Written for the index file as it is on disk now, put in place only when whole; false (with an
    // Error line) when it cannot be, and a stamp file there before is removed, so no stale one stays.
    static bool write(const QString& indexPath, const Groups& groups);
    // false, `out` empty, when there is none or it cannot be trusted (an Error line says why when it is
    // damaged or belongs to another index file).
    static bool read(const QString& indexPath, Groups& out);
    // Sets each file of `index` found in `groups` to its stamp there (and any other to none).
    static void apply(const Groups& groups, LocalIndex& index);
};
