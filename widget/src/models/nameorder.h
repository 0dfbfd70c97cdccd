#pragma once

#include <QString>

// The order the screens list names in: as people read them, not by character code. Letters compare
// without regard to case first ("café" before "Zolw"), runs of digits as numbers ("file9" before
// "file10"); names that still tie compare by character code, so the order is total and the same on every
// run. Used by the file table, the groups and bookmarks, the contacts and the search results.
namespace NameOrder {

// Negative, zero or positive as a sorts before, with or after b.
int compare(const QString& a, const QString& b);

inline bool less(const QString& a, const QString& b)
{
    return compare(a, b) < 0;
}

}  // namespace NameOrder
