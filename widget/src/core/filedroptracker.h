#pragma once

#include "filedropreport.h"
#include "qfilecopier.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The drops of files whose copies still run, so that each drop is told once, after its last copy ended,
// and only with what really came in: a missing source, a name already taken or an unreadable file is told
// to the user instead of being announced to the workgroup.
class FileDropTracker
{
public:
    struct Drop
    {
        // The workgroup whose timeline hears of the drop (0: none) and the author of that line, as they
        // were when the files were dropped.
        qulonglong groupId = 0;
        qulonglong authorId = 0;
        QString authorName;
        int addressCount = 0;     // addresses dropped, whatever became of them
        QString onlyFileName;     // the file name of the address when it was the only one
        int added = 0;            // linked, or copied to the end
        QList<FileDropReport::NotAdded> notAdded;
        QHash<int, QString> copying;  // copy number -> file name
    };

    // Takes a drop whose copies are all enqueued: handed back at once when none is running, else kept.
    std::optional<Drop> add(Drop drop);
    // The copy's drop, handed back when this was its last copy; nothing for a copy of no drop.
    std::optional<Drop> copyEnded(int copy, QFileCopier::Error error);
    // Drops still waiting are forgotten (their copies run on, untold).
    void clear() { m_drops.clear(); }

    // Why a copy could not add its file, in words for the user.
    static QString reason(QFileCopier::Error error);

private:
    QList<Drop> m_drops;
};
